/*
 * Tests a footer that holds its content in a centred band of limited width above a backdrop
 * spanning the whole window. The backdrop starts 40 points above the bar, fades the ground into
 * the window colour and reaches down to the window's bottom edge. PinnedFooterWindow paints
 * everything behind it red, so pixel checks can tell how much ground shows through and a press
 * counter can tell where clicks land. Transparency is switched through the shared
 * InterfaceEnvironment, with events run before the result is read.
 */
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/VantelyPinnedFooter.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// Returns a reference into the shared table of looks. An unknown name throws and so fails the
// test, instead of quietly running it under some other look.
const testing::ComponentLook& pinnedFooterLook(std::string_view name) {
    for (const auto& look : testing::componentLooks) {
        if (name == look.name) return look;
    }
    throw std::invalid_argument(std::string(name));
}

// What scrolls behind the bar: a red ground that counts the presses it gets.
class PinnedFooterBehind final : public QWidget {
public:
    int presses = 0;

protected:
    // The temporary painter is destroyed at the end of the statement, so painting has finished
    // before the handler returns.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// A window of `width` × 500 points: the red ground above the footer, the
// window's own ground red too, and the footer `bottomMargin` points above
// the window's bottom edge.
struct PinnedFooterWindow {
    // The stretch of 1 gives the red widget the height the footer leaves over, which pushes the
    // footer to the bottom. The window is filled red as well, because the bottom margin is covered
    // by neither widget.
    PinnedFooterWindow(int width, double maximumContentWidth, int bottomMargin = 0) {
        auto palette = window.palette();
        palette.setColor(QPalette::Window, Qt::red);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, bottomMargin);
        column->setSpacing(0);
        behind = new PinnedFooterBehind;
        column->addWidget(behind, 1);
        button = new QPushButton("Continue");
        footer = new VantelyPinnedFooter(button, maximumContentWidth);
        column->addWidget(footer);
        window.resize(width, 500);
        window.show();
        testing::processPendingEvents();
    }

    // A fixed pixel format keeps colour reads independent of what the platform's grab delivers.
    QImage picture() { return window.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

    QWidget window;
    PinnedFooterBehind* behind;
    QPushButton* button;
    VantelyPinnedFooter* footer;
};

// The tolerance applies to each colour channel separately, and alpha is not compared.
void expectPinnedFooterColour(const QColor& actual, const QColor& expected, int tolerance) {
    EXPECT_NEAR(actual.red(), expected.red(), tolerance);
    EXPECT_NEAR(actual.green(), expected.green(), tolerance);
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance);
}

TEST(VantelyPinnedFooter, CentresABandOfLimitedWidthWhileTheBackdropSpansTheWindow) {
    // Only x and width of the band are used, as the height depends on the button. For a 900 wide
    // window the band starts at (900 - 480) / 2 = 210, while a 360 wide window is below the
    // maximum and is filled.
    const struct {
        const char* label;
        int window;
        QRect band;
    } cases[] = {
        {"wider than the maximum", 900, QRect(210, 0, 480, 0)},
        {"narrower than the maximum", 360, QRect(0, 0, 360, 0)},
    };
    for (const auto& [label, width, band] : cases) {
        SCOPED_TRACE(label);
        PinnedFooterWindow screen(width, 480);
        auto* footer = screen.footer;
        // The bar adds 12 points above its content and 8 below.
        const int height = screen.button->height() + 12 + 8;
        EXPECT_EQ(footer->geometry(), QRect(0, 500 - height, width, height));
        EXPECT_EQ(footer->maximumContentWidth(), 480);
        EXPECT_EQ(footer->bandGeometry(), QRect(band.x(), 0, band.width(), height));
        // The content is inset by 20 on both sides, so the 480 band at x 210 gives a button at x
        // 230 that is 440 wide.
        EXPECT_EQ(screen.button->geometry(), QRect(band.x() + 20, 12, band.width() - 40, screen.button->height()));
        // The backdrop is a child of the window and not of the footer, because a child would be
        // clipped at the bar's top edge and could not show the 40 points above it.
        EXPECT_EQ(footer->backdrop().parentWidget(), &screen.window);
        EXPECT_TRUE(footer->backdrop().isVisible());
        EXPECT_EQ(footer->backdrop().geometry(), QRect(0, footer->y() - 40, width, height + 40));
    }
}

TEST(VantelyPinnedFooter, TheBackdropReachesTheWindowsEdgeAndFollowsTheBar) {
    PinnedFooterWindow screen(600, 480, 30);
    auto* footer = screen.footer;
    EXPECT_EQ(footer->y() + footer->height(), 470);
    // With a margin of 30 the bar ends at 470 but the backdrop continues to 500. Its height is
    // therefore measured from the window's edge and not from the bar's own height.
    EXPECT_EQ(footer->backdrop().geometry(), QRect(0, footer->y() - 40, 600, 500 - footer->y() + 40));
    screen.window.resize(700, 400);
    testing::processPendingEvents();
    EXPECT_EQ(footer->backdrop().geometry(), QRect(0, footer->y() - 40, 700, 400 - footer->y() + 40));
    // Qt hides children along with their parent, but the backdrop is a sibling, so the footer has
    // to pass its own visibility on.
    footer->hide();
    testing::processPendingEvents();
    EXPECT_FALSE(footer->backdrop().isVisible());
    footer->show();
    testing::processPendingEvents();
    EXPECT_TRUE(footer->backdrop().isVisible());
}

TEST(VantelyPinnedFooter, AClickOnTheFadeReachesWhatLiesBehindAndTheContentStaysPressable) {
    PinnedFooterWindow screen(900, 480);
    auto* footer = screen.footer;
    // Halfway up the 40 point fade, where the backdrop lies over the red widget but must be passed
    // over when Qt looks for the widget under the pointer.
    const QPoint fade(450, footer->y() - 20);
    EXPECT_EQ(screen.window.childAt(fade), screen.behind);
    QTest::mouseClick(screen.window.windowHandle(), Qt::LeftButton, {}, fade);
    EXPECT_EQ(screen.behind->presses, 1);

    int clicks = 0;
    QObject::connect(screen.button, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(screen.window.windowHandle(), Qt::LeftButton, {},
                      screen.button->mapTo(&screen.window, screen.button->rect().center()));
    EXPECT_EQ(clicks, 1);
    // Still 1: a press on the button must not fall through to the ground as well.
    EXPECT_EQ(screen.behind->presses, 1);
}

TEST(VantelyPinnedFooter, FadesTheGroundIntoTheWindowColourOrCoversItWhenTransparencyIsReduced) {
    testing::ScopedComponentLook scoped(pinnedFooterLook("light"));
    PinnedFooterWindow screen(600, 480, 16);
    auto* footer = screen.footer;
    // Read while the scoped look is in force, so that it matches the colour the footer paints
    // with.
    const auto window = VantelyTheme::windowBackground();
    const int top = footer->y() - 40;
    // The third pass checks that the fade returns after having been solid, and it leaves the
    // shared setting at false.
    for (const bool reduce : {false, true, false}) {
        SCOPED_TRACE(reduce);
        InterfaceEnvironment::shared().setReduceTransparency(reduce);
        testing::processPendingEvents();
        const auto picture = screen.picture();
        for (int x = 0; x < 600; x += 25) {
            // Row 499 is the last of the window and lies in the 16 point margin below the bar. The
            // window itself is red there, so a match shows that the backdrop covers it.
            expectPinnedFooterColour(picture.pixelColor(x, 499), window, 2);
        }
        // Above the backdrop the ground is untouched.
        EXPECT_EQ(picture.pixelColor(10, top - 1), QColor(Qt::red));
        const auto nearTop = picture.pixelColor(10, top + 1);
        const auto aboveBar = picture.pixelColor(10, footer->y() - 20);
        if (reduce) {
            expectPinnedFooterColour(nearTop, window, 0);
            expectPinnedFooterColour(aboveBar, window, 0);
            // Two points into the bar is still above the content, and x 10 is left of the band,
            // which starts at (600 - 480) / 2 = 60.
            expectPinnedFooterColour(picture.pixelColor(10, footer->y() + 2), window, 0);
        } else {
            // The fade starts clear and grows towards the bar.
            EXPECT_GT(nearTop.red() - nearTop.green(), 200);
            EXPECT_LT(aboveBar.red() - aboveBar.green(), nearTop.red() - nearTop.green());
            EXPECT_GT(aboveBar.red() - aboveBar.green(), 20);
        }
    }
}

TEST(VantelyPinnedFooter, TheBottomEdgeIsWindowColouredInTheDarkSchemeToo) {
    testing::ScopedComponentLook scoped(pinnedFooterLook("dark"));
    PinnedFooterWindow screen(500, 480, 10);
    const auto picture = screen.picture();
    for (int x = 0; x < 500; x += 25) {
        expectPinnedFooterColour(picture.pixelColor(x, 499), VantelyTheme::windowBackground(), 2);
    }
}

TEST(VantelyPinnedFooter, OddMaximumsAndNoContentDoNotBreakTheBar) {
    // Zero, negative and not-a-number maximums all give an empty band. NaN needs a case of its own
    // because comparisons with it are false and can slip past a simple clamp. An infinite maximum
    // is held to the window's 400.
    const struct {
        const char* label;
        double maximum;
        int band;
    } cases[] = {
        {"zero", 0, 0},
        {"negative", -30, 0},
        {"not a number", std::nan(""), 0},
        {"unbounded", std::numeric_limits<double>::infinity(), 400},
    };
    for (const auto& [label, maximum, band] : cases) {
        SCOPED_TRACE(label);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        // Takes up the spare height, so the footer keeps its preferred height.
        column->addStretch();
        auto* footer = new VantelyPinnedFooter(nullptr, maximum);
        column->addWidget(footer);
        window.resize(400, 200);
        window.show();
        testing::processPendingEvents();
        EXPECT_EQ(footer->bandGeometry().width(), band);
        // Without content, the paddings of 12 and 8 are what remains.
        EXPECT_EQ(footer->height(), 20);
        // Painting must also cope with a band of zero width.
        EXPECT_NO_THROW(window.grab());
    }
}

TEST(VantelyPinnedFooter, AWindowOfItsOwnKeepsTheBackdropWithin) {
    // Here the footer is itself the window, with nothing behind it to hold the backdrop. The
    // backdrop then becomes its child and shrinks to the footer's own area, without the 40 points
    // above.
    VantelyPinnedFooter footer(new QLabel("Alone"), 300);
    footer.resize(500, footer.sizeHint().height());
    footer.show();
    testing::processPendingEvents();
    EXPECT_EQ(footer.backdrop().parentWidget(), &footer);
    EXPECT_EQ(footer.backdrop().geometry(), footer.rect());
    // The band starts at (500 - 300) / 2 = 100.
    EXPECT_EQ(footer.bandGeometry(), QRect(100, 0, 300, footer.height()));
}

TEST(VantelyPinnedFooter, AssistiveTechnologiesSeeTheContentAndNeverTheBackdrop) {
    PinnedFooterWindow screen(600, 480);
    // The query takes a non-const object, while backdrop() returns a const reference.
    auto* backdrop = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(&screen.footer->backdrop()));
    ASSERT_NE(backdrop, nullptr);
    EXPECT_EQ(backdrop->role(), QAccessible::NoRole);
    EXPECT_TRUE(backdrop->state().invisible);
    auto* button = QAccessible::queryAccessibleInterface(screen.button);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), "Continue");
    EXPECT_FALSE(button->state().invisible);
}

// A list that scrolls under the bar, so the fade shows in the screenshots.
std::unique_ptr<QWidget> pinnedFooterShowcase() {
    auto window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    // No bottom margin, so the rows run right down to the bar and into the fade above it.
    rows->setContentsMargins(24, 16, 24, 0);
    for (int i = 1; i <= 12; ++i) rows->addWidget(new QLabel(QString("Computer %1 is available to connect").arg(i)));
    column->addWidget(list, 1);
    column->addWidget(new VantelyPinnedFooter(new QPushButton("Connect"), 420));
    return window;
}

TEST(VantelyPinnedFooter, Screenshots) {
    // At 600 wide the band of 420 leaves 90 points on either side, so the pictures show the
    // backdrop reaching past the content.
    testing::saveComponentScreenshots("pinned-footer", pinnedFooterShowcase, QSize(600, 260));
}

}  // namespace
}  // namespace vantely
