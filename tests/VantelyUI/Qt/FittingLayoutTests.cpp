/*
 * Checks a Qt layout that holds several alternative arrangements and shows one at a time: the
 * first whose ideal width fits the width on offer, or the last when none fits. The choice is
 * tested first as a plain function over integers, then through real widgets. The widget tests
 * resize and show a holder and drain the event loop before they read the index, visibility or
 * geometry.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <utility>
#include <vector>

#include "VantelyUI/Qt/FittingLayout.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// An arrangement of a given ideal size.
class FittingLayoutTestArrangement final : public QWidget {
public:
    explicit FittingLayoutTestArrangement(QSize ideal) : ideal_(ideal) {}
    QSize sizeHint() const override { return ideal_; }

private:
    QSize ideal_;
};

// Members are initialised in declaration order, so the holder exists before the layout is given
// its address.
struct FittingLayoutRig {
    QWidget holder;
    FittingLayout* layout = new FittingLayout(&holder);
    std::vector<QWidget*> arrangements;

    explicit FittingLayoutRig(const std::vector<QSize>& ideals) {
        for (const auto ideal : ideals) {
            arrangements.push_back(new FittingLayoutTestArrangement(ideal));
            layout->addWidget(arrangements.back());
        }
    }

    // The height stays at 100 so that the width alone varies between calls.
    void showAt(int width) {
        holder.resize(width, 100);
        holder.show();
        testing::processPendingEvents();
    }

    // A widget counts as visible only when its parents are shown too, so this means something only
    // after showAt.
    std::vector<bool> visibility() const {
        std::vector<bool> shown;
        for (const auto* arrangement : arrangements) {
            shown.push_back(arrangement->isVisible());
        }
        return shown;
    }
};

TEST(FittingLayout, ChoosesTheFirstIdealWidthThatFitsElseTheLast) {
    const std::vector<int> widths{300, 200, 100};
    // Pairs of offered width and expected index. 300 fits exactly, 299 is one short and falls to
    // the 200 at index 1, and 50, 0 and -5 fit nothing, so they give the last index, 2.
    const std::vector<std::pair<int, int>> cases{
        {1000, 0}, {300, 0}, {299, 1}, {200, 1}, {150, 2}, {100, 2}, {50, 2}, {0, 2}, {-5, 2},
    };
    for (const auto& [offered, expected] : cases) {
        SCOPED_TRACE(offered);
        EXPECT_EQ(FittingLayout::fittingIndex(widths, offered), expected);
    }
    // An earlier, narrower arrangement wins over a later one.
    EXPECT_EQ(FittingLayout::fittingIndex(std::vector<int>{50, 10}, 60), 0);
    // With no widths there is no last one to fall back on, so the answer is -1 rather than an
    // index.
    EXPECT_EQ(FittingLayout::fittingIndex({}, 100), -1);
}

TEST(FittingLayout, ShowsOnlyTheChosenArrangementOverTheWholeRectangle) {
    FittingLayoutRig rig({{300, 20}, {200, 40}, {100, 60}});
    // The closing 300 comes after the narrowest case, so the layout must also return to a wider
    // arrangement when space grows.
    const std::vector<std::pair<int, int>> widths{{400, 0}, {250, 1}, {120, 2}, {60, 2}, {300, 0}};
    for (const auto& [width, expected] : widths) {
        SCOPED_TRACE(width);
        rig.showAt(width);
        EXPECT_EQ(rig.layout->currentIndex(), expected);
        EXPECT_EQ(rig.layout->currentArrangement(), rig.arrangements.at(static_cast<std::size_t>(expected)));
        std::vector<bool> shown(3, false);
        shown.at(static_cast<std::size_t>(expected)) = true;
        EXPECT_EQ(rig.visibility(), shown);
        // The ideal heights are 20, 40 and 60, yet the chosen arrangement is stretched to the full
        // height of 100.
        EXPECT_EQ(rig.layout->currentArrangement()->geometry(), QRect(0, 0, width, 100));
    }
}

TEST(FittingLayout, MeasuresWithTheFirstArrangementAndHeightsWithTheOneItWouldShow) {
    FittingLayoutRig rig({{300, 20}, {200, 40}, {100, 60}});
    EXPECT_EQ(rig.layout->sizeHint(), QSize(300, 20));
    EXPECT_TRUE(rig.layout->hasHeightForWidth());
    EXPECT_EQ(rig.layout->heightForWidth(500), 20);
    // 300 does not fit in 250 but 200 does, so the height is that arrangement's 40. Nothing has
    // been shown yet, so the answer cannot come from a current arrangement.
    EXPECT_EQ(rig.layout->heightForWidth(250), 40);
    EXPECT_EQ(rig.layout->heightForWidth(10), 60);
    // Widths only: heights never decide.
    rig.showAt(400);
    // 5 is below the first arrangement's ideal height of 20, and it still stays chosen.
    rig.holder.resize(400, 5);
    testing::processPendingEvents();
    EXPECT_EQ(rig.layout->currentIndex(), 0);
}

TEST(FittingLayout, CountsItsMarginsOutOfTheOfferedWidth) {
    FittingLayoutRig rig({{300, 20}, {100, 20}});
    rig.layout->setContentsMargins(10, 5, 10, 5);
    // The side margins take 20, so 310 leaves 290, too little for 300. At 320 exactly 300 is left.
    rig.showAt(310);
    EXPECT_EQ(rig.layout->currentIndex(), 1);
    rig.showAt(320);
    EXPECT_EQ(rig.layout->currentIndex(), 0);
    EXPECT_EQ(rig.arrangements.front()->geometry(), QRect(10, 5, 300, 90));
    EXPECT_EQ(rig.layout->sizeHint(), QSize(320, 30));
}

TEST(FittingLayout, NoticesAChangeInsideAHiddenArrangement) {
    QWidget holder;
    auto* layout = new FittingLayout(&holder);
    auto* wideLine = new QHBoxLayout;
    // Eighty wide letters stand for a line that needs more than the 200 pixels given below, which
    // the assertion on index 1 confirms.
    auto* wideText = new QLabel(QString(80, QLatin1Char('w')));
    wideLine->addWidget(wideText);
    layout->addArrangement(wideLine);
    layout->addWidget(new FittingLayoutTestArrangement({10, 10}));
    holder.resize(200, 50);
    holder.show();
    testing::processPendingEvents();
    ASSERT_EQ(layout->currentIndex(), 1);
    EXPECT_FALSE(wideText->isVisible());

    wideText->setText("w");
    layout->invalidate();
    // The holder is not resized, so the new choice has to follow from the invalidation alone.
    ASSERT_TRUE(testing::processEventsUntil([&] { return layout->currentIndex() == 0; }));
    EXPECT_TRUE(wideText->isVisible());
    EXPECT_EQ(wideText->parentWidget()->geometry(), QRect(0, 0, 200, 50));
}

TEST(FittingLayout, EmptyOrTakenApartStaysQuiet) {
    QWidget holder;
    auto* layout = new FittingLayout(&holder);
    holder.resize(100, 100);
    holder.show();
    testing::processPendingEvents();
    EXPECT_EQ(layout->currentIndex(), -1);
    EXPECT_EQ(layout->currentArrangement(), nullptr);
    EXPECT_EQ(layout->sizeHint(), QSize(0, 0));
    EXPECT_FALSE(layout->hasHeightForWidth());
    layout->addArrangement(nullptr);
    EXPECT_EQ(layout->count(), 0);

    layout->addWidget(new FittingLayoutTestArrangement({50, 10}));
    layout->addWidget(new FittingLayoutTestArrangement({20, 10}));
    EXPECT_EQ(layout->takeAt(5), nullptr);
    // A taken item belongs to the caller, hence the delete. The second arrangement then moves down
    // to index 0 and must be the one shown.
    delete layout->takeAt(0);
    testing::processPendingEvents();
    EXPECT_EQ(layout->count(), 1);
    EXPECT_EQ(layout->currentIndex(), 0);
    EXPECT_TRUE(layout->currentArrangement()->isVisible());
}

}  // namespace
}  // namespace vantely
