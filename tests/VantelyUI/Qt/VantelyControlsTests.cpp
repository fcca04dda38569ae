/*
 * Tests a primary button and an empty state: which parts they show, how they are laid out and
 * coloured, and what assistive technologies read. Behaviour tests of the button go through
 * PrimaryButtonScreen, which places it on a backdrop in a shown window and clicks through that
 * window. Two counters then tell where a click went: `actions` rises when the button ran its
 * action, `presses` when the press landed on the backdrop. Colours are checked on rendered images
 * or through palettes, and the last test saves screenshots of each state.
 */
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QGraphicsEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/VantelyArtwork.hpp"
#include "VantelyUI/Qt/VantelyCardsSymbolTile.hpp"
#include "VantelyUI/Qt/VantelyControls.hpp"
#include "VantelyUI/Qt/VantelyLoadingFeedback.hpp"
#include "VantelyUI/Qt/VantelySecondaryTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// Counts the presses that reach it, as the view behind a button.
class ControlsBackdrop final : public QWidget {
public:
    int presses = 0;

protected:
    // The event is taken here and not passed to the base class, so one press that gets past the
    // button counts once.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// A primary button alone on a shown backdrop, counting its actions.
struct PrimaryButtonScreen {
    explicit PrimaryButtonScreen(bool isLoading = false) {
        // The callback holds `this`, so a screen must stay where it was built; a copy would count
        // into the first one. The backdrop is the button's parent and deletes it, which is why
        // `button` is a plain pointer.
        button = new VantelyPrimaryButton("Connect", "display", std::nullopt, false, isLoading, [this] { ++actions; },
                                          &backdrop);
        button->move(20, 20);
        button->resize(button->sizeHint());
        backdrop.resize(300, 120);
        backdrop.show();
        // The window needs its handle and its final geometry before click() can aim at the button.
        testing::processPendingEvents();
    }

    // Sent to the window and not to the button, so that Qt itself decides which widget gets the
    // press. A click sent straight to the button could never reach the backdrop. The button's
    // geometry is in backdrop coordinates, which are also those of the window.
    void click() { QTest::mouseClick(backdrop.windowHandle(), Qt::LeftButton, {}, button->geometry().center()); }

    ControlsBackdrop backdrop;
    VantelyPrimaryButton* button;
    int actions = 0;
};

// Counted by dynamic type: the pictures' classes carry no meta-object of their own.
template <typename Picture>
int countPrimaryButtonChildren(const QWidget& button) {
    int count = 0;
    // The search covers all levels below the button, so a picture nested inside the label is found
    // as well.
    for (auto* child : button.findChildren<QWidget*>()) {
        if (dynamic_cast<Picture*>(child) != nullptr) ++count;
    }
    return count;
}

// One combination of pictures to ask for. What is expected follows from the two options in the
// test, so a new row needs no result of its own.
struct PrimaryButtonPictureCase {
    const char* name;
    std::optional<std::string> systemImage;
    std::optional<VantelyArtwork> artwork;
};

TEST(VantelyPrimaryButton, ArtworkBeatsTheSymbolWhichBeatsTheTitleAlone) {
    const std::vector<PrimaryButtonPictureCase> cases{
        {"both", "display", VantelyArtwork::nearby},
        {"artwork", std::nullopt, VantelyArtwork::quickConnect},
        {"symbol", "display", std::nullopt},
        {"neither", std::nullopt, std::nullopt},
    };
    for (const auto& [name, systemImage, artwork] : cases) {
        SCOPED_TRACE(name);
        VantelyPrimaryButton button("Connect", systemImage, artwork, false, false, {});
        button.show();
        testing::processPendingEvents();
        EXPECT_EQ(button.titleLabel().text(), "Connect");
        EXPECT_TRUE(button.titleLabel().isVisible());
        // Counting both kinds proves that the losing picture is not created at all: the row "both"
        // must give one badge and no symbol tile, and "neither" must give none of either.
        EXPECT_EQ(countPrimaryButtonChildren<VantelyArtworkBadge>(button), artwork ? 1 : 0);
        EXPECT_EQ(countPrimaryButtonChildren<VantelyCardSymbolTile>(button), !artwork && systemImage ? 1 : 0);
        if (artwork) {
            auto* badge = dynamic_cast<VantelyArtworkBadge*>(button.picture());
            ASSERT_NE(badge, nullptr);
            EXPECT_EQ(badge->artwork(), *artwork);
            EXPECT_EQ(badge->size(), QSize(18, 18));
        } else if (systemImage) {
            auto* symbol = dynamic_cast<VantelyCardSymbolTile*>(button.picture());
            ASSERT_NE(symbol, nullptr);
            EXPECT_EQ(symbol->symbol().name, *systemImage);
            // The symbol takes the button's own highlighted text colour, the same role the title
            // uses, so the two match on the accent fill.
            EXPECT_EQ(symbol->foreground(), button.palette().color(QPalette::HighlightedText));
        } else {
            EXPECT_EQ(button.picture(), nullptr);
        }
        if (auto* picture = button.picture()) {
            // Before the title, 8 points apart, centred on the same line.
            const auto pictureFrame = picture->geometry();
            const auto titleFrame = button.titleLabel().geometry();
            // The gap counts from the column after the picture: right() is the last one inside it,
            // hence the extra 1.
            EXPECT_EQ(titleFrame.left() - pictureFrame.right() - 1, 8);
            EXPECT_NEAR(QRectF(pictureFrame).center().y(), QRectF(titleFrame).center().y(), 0.5);
        }
    }
}

TEST(VantelyPrimaryButton, TheTitleIsSubheadlineSemiboldInTheHighlightedTextColourShownAsPassed) {
    VantelyPrimaryButton button("Save & <b>close</b>", std::nullopt, std::nullopt, false, false, {});
    EXPECT_EQ(button.titleLabel().text(), "Save & <b>close</b>");
    // As plain text the tags stay visible as typed. With automatic detection Qt could take them
    // for markup and draw a bold word.
    EXPECT_EQ(button.titleLabel().textFormat(), Qt::PlainText);
    EXPECT_EQ(button.titleLabel().font().pointSizeF(), 11);
    EXPECT_EQ(button.titleLabel().font().weight(), QFont::DemiBold);
    EXPECT_EQ(button.titleLabel().foregroundRole(), QPalette::HighlightedText);
    // Qt reads an ampersand in a button's text as the mark of a mnemonic. An empty shortcut shows
    // that this title did not create one.
    EXPECT_TRUE(button.shortcut().isEmpty());
}

TEST(VantelyPrimaryButton, FillsTheWidthOfferedOrHugsItsLabel) {
    for (const bool fillsWidth : {true, false}) {
        SCOPED_TRACE(fillsWidth);
        QWidget container;
        auto* layout = new QVBoxLayout(&container);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* button = new VantelyPrimaryButton("Connect", std::nullopt, std::nullopt, fillsWidth, false, {});
        // Added without an alignment, so the button's own size policy decides whether it takes the
        // whole row.
        layout->addWidget(button);
        container.resize(400, 80);
        container.show();
        testing::processPendingEvents();
        EXPECT_EQ(button->width(), fillsWidth ? 400 : button->sizeHint().width());
        // Keeps the test meaningful: if the hint reached 400, filling and hugging would look the
        // same.
        EXPECT_LT(button->sizeHint().width(), 400);
        // Mapped as a floating-point centre, so that odd widths do not lose half a point to
        // rounding before the comparison.
        const auto titleCentre = button->titleLabel().mapTo(button, QRectF(button->titleLabel().rect()).center());
        EXPECT_NEAR(titleCentre.x(), button->width() / 2.0, 1);
        EXPECT_NEAR(titleCentre.y(), button->height() / 2.0, 1);
    }
}

TEST(VantelyPrimaryButton, LoadingKeepsTheSizeAndShowsAWhiteRingInsteadOfTheTitle) {
    PrimaryButtonScreen screen;
    // Taken before loading starts, as the size that must not change when the ring replaces the
    // title.
    const auto idle = screen.button->geometry();
    screen.button->setLoading(true);
    testing::processPendingEvents();
    EXPECT_EQ(screen.button->geometry(), idle);
    EXPECT_EQ(screen.button->sizeHint(), idle.size());
    // The title is faded out, not hidden: a hidden label would give up its place in the layout and
    // the button could shrink.
    EXPECT_EQ(screen.button->label().contentOpacity(), 0);
    EXPECT_TRUE(screen.button->titleLabel().isVisible());
    auto* ring = screen.button->label().indicator();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->palette().color(QPalette::Highlight), QColor(Qt::white));
    EXPECT_NEAR(ring->mapTo(screen.button, QRectF(ring->rect()).center()).x(), idle.width() / 2.0, 1);
    // Not drawn disabled while loading.
    EXPECT_TRUE(screen.button->isEnabled());
    // The effect that dims a disabled button exists the whole time and is merely switched off
    // here.
    EXPECT_FALSE(screen.button->graphicsEffect()->isEnabled());
}

// Tries each way in turn, by mouse, keyboard, accessible press and click() from code, and reads
// the counter once at the end.
TEST(VantelyPrimaryButton, WhileLoadingNoActivationRunsTheAction) {
    PrimaryButtonScreen screen(true);
    screen.click();
    // While loading, the button lets the press through, and the widget behind it receives it.
    EXPECT_EQ(screen.backdrop.presses, 1);

    screen.button->setFocus();
    QTest::keyClick(screen.button, Qt::Key_Space);
    QTest::keyClick(screen.button, Qt::Key_Return);

    auto* accessible = QAccessible::queryAccessibleInterface(screen.button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Connect");
    // Assistive technologies still find the button and its press action during loading; invoking
    // it must simply lead nowhere.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

    screen.button->click();
    // An accessible press can arrive later through the event loop. Without this the count could be
    // zero only because it was read too soon.
    testing::processPendingEvents();
    EXPECT_EQ(screen.actions, 0);
}

TEST(VantelyPrimaryButton, TheActionRunsOncePerActivationAfterLoadingEnds) {
    // Starts in the loading state, so the test also shows that a button built that way can be
    // brought back to life.
    PrimaryButtonScreen screen(true);
    screen.button->setLoading(false);
    EXPECT_EQ(screen.button->label().indicator(), nullptr);
    EXPECT_EQ(screen.button->label().contentOpacity(), 1);

    screen.click();
    // The counterpart of the loading case: the button keeps the press, and nothing reaches the
    // backdrop.
    EXPECT_EQ(screen.backdrop.presses, 0);
    EXPECT_EQ(screen.actions, 1);

    screen.button->setFocus();
    QTest::keyClick(screen.button, Qt::Key_Space);
    EXPECT_EQ(screen.actions, 2);

    QAccessible::queryAccessibleInterface(screen.button)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    // The accessible press may be delivered late, so the third action is awaited. Events are then
    // processed once more to catch a second, unwanted run.
    EXPECT_TRUE(testing::processEventsUntil([&] { return screen.actions == 3; }));
    testing::processPendingEvents();
    EXPECT_EQ(screen.actions, 3);
}

TEST(VantelyPrimaryButton, DisabledIsDrawnAtFortyPercent) {
    PrimaryButtonScreen screen;
    // The pointer stays valid for the whole test because the button keeps one effect and only
    // switches it on and off.
    auto* look = dynamic_cast<QGraphicsOpacityEffect*>(screen.button->graphicsEffect());
    ASSERT_NE(look, nullptr);
    EXPECT_FALSE(look->isEnabled());
    screen.button->setEnabled(false);
    EXPECT_TRUE(look->isEnabled());
    EXPECT_DOUBLE_EQ(look->opacity(), 0.4);
    // A disabled button must not run its action. Where the press ends up is left open here.
    screen.click();
    EXPECT_EQ(screen.actions, 0);
    screen.button->setEnabled(true);
    EXPECT_FALSE(look->isEnabled());
}

TEST(VantelyPrimaryButton, TheCapsuleIsFilledWithTheAccent) {
    // The empty title and missing picture leave nothing but the fill to paint, so the probed
    // pixels cannot hit ink.
    VantelyPrimaryButton button("", std::nullopt, std::nullopt, false, false, {});
    button.resize(120, 32);
    QImage picture(button.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    button.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    // Halfway down the 32 point height the capsule reaches almost to the left edge, so column 4 is
    // already full fill.
    EXPECT_EQ(picture.pixelColor(4, 16), VantelyTheme::accent());
    EXPECT_EQ(picture.pixelColor(60, 1), VantelyTheme::accent());
    // Capsule ends: the corners stay clear.
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
    // With ends of radius 16, the centre of a corner pixel lies 15.5 away from the end's centre
    // both ways, about 21.9 in all, and so outside the capsule.
    EXPECT_EQ(picture.pixelColor(119, 31).alpha(), 0);
}

TEST(VantelyPrimaryButton, AssistiveTechnologiesReadTheTitleAndNeverTheRing) {
    PrimaryButtonScreen screen(true);
    auto* accessible = QAccessible::queryAccessibleInterface(screen.button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Connect");
    // The button is a leaf in the accessible tree, so neither the title label nor the ring is read
    // a second time.
    EXPECT_EQ(accessible->childCount(), 0);
    // The ring is also asked directly, since its own interface must say it is decoration however
    // it is reached.
    auto* ring = QAccessible::queryAccessibleInterface(screen.button->label().indicator());
    EXPECT_EQ(ring->role(), QAccessible::NoRole);
    EXPECT_TRUE(ring->state().invisible);
}

TEST(VantelyEmptyState, ShowsTheSymbolAboveTheTitleAboveTheDescriptionAndTheActions) {
    auto* retry = new QPushButton("Try Again");
    VantelyEmptyState state("No Computers", "display", "Computers you connect to appear here.", retry);
    state.resize(400, 360);
    state.show();
    testing::processPendingEvents();
    EXPECT_EQ(state.titleLabel().text(), "No Computers");
    EXPECT_EQ(state.descriptionLabel().text(), "Computers you connect to appear here.");
    auto* symbol = dynamic_cast<VantelyCardSymbolTile*>(&state.icon());
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->symbol().name, "display");
    EXPECT_EQ(symbol->symbol().pointSize, VantelyEmptyState::symbolSize);
    EXPECT_EQ(state.actions(), retry);
    // Positions are mapped into the empty state first, because widgets with different parents
    // cannot be compared by their own y.
    const auto top = [&](QWidget& widget) { return widget.mapTo(&state, QPoint()).y(); };
    EXPECT_LT(top(state.icon()), top(state.titleLabel()));
    EXPECT_LT(top(state.titleLabel()), top(state.descriptionLabel()));
    EXPECT_LT(top(state.descriptionLabel()), top(*retry));
    for (QWidget* centred : {&state.icon(), static_cast<QWidget*>(retry)}) {
        // 200 is half the width of 400 given above.
        EXPECT_NEAR(centred->geometry().center().x(), 200, 1);
    }
    EXPECT_EQ(state.descriptionLabel().palette().color(QPalette::WindowText),
              VantelySecondaryTextStyle::resolve(false));
    EXPECT_EQ(symbol->foreground(), VantelySecondaryTextStyle::resolve(false));
}

TEST(VantelyEmptyState, TheSecondaryColourFollowsIncreasedContrast) {
    VantelyEmptyState state("No Computers", "display", "Nothing here.");
    // The look changes after the state has been built, so the colour must follow while the widget
    // lives and not be fixed at construction.
    testing::ScopedComponentLook contrast({"contrast", false, false, false, true});
    EXPECT_EQ(state.descriptionLabel().palette().color(QPalette::WindowText),
              VantelySecondaryTextStyle::resolve(true));
}

TEST(VantelyEmptyState, ActionsTakeTheAccent) {
    auto* actions = new QWidget;
    auto* layout = new QHBoxLayout(actions);
    auto* plain = new QPushButton("Refresh");
    auto* primary = new VantelyPrimaryButton("Add Computer", std::nullopt, std::nullopt, false, false, {});
    layout->addWidget(plain);
    layout->addWidget(primary);
    // The action widget already holds both buttons when it is handed over, so the accent has to
    // reach children that exist by then.
    VantelyEmptyState state("No Computers", "display", "Nothing here.", actions);
    for (const auto role : {QPalette::Highlight, QPalette::Link, QPalette::ButtonText}) {
        EXPECT_EQ(plain->palette().color(role), VantelyTheme::accent());
    }
    primary->resize(primary->sizeHint());
    QImage picture(primary->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    primary->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    // Row 1 at half the width is fill above the title. A primary button draws its accent capsule
    // here as it does on its own.
    EXPECT_EQ(picture.pixelColor(primary->width() / 2, 1), VantelyTheme::accent());
}

TEST(VantelyEmptyState, WithoutActionsThereIsNoActionArea) {
    QImage icon(30, 20, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::darkGreen);
    // The description is empty, yet its label still exists and counts as one of the three direct
    // children checked below.
    VantelyEmptyState state("Empty", icon, "");
    EXPECT_EQ(state.actions(), nullptr);
    // The icon, the title and the description, nothing else.
    EXPECT_EQ(state.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
    auto* picture = dynamic_cast<QLabel*>(&state.icon());
    ASSERT_NE(picture, nullptr);
    // The picture is shown at its own 30 by 20, not scaled to the size used for symbols.
    EXPECT_EQ(picture->pixmap().size(), QSize(30, 20));
    auto* accessible = QAccessible::queryAccessibleInterface(picture);
    // An icon given as an image must be as silent for assistive technologies as a symbol.
    EXPECT_EQ(accessible->role(), QAccessible::NoRole);
    EXPECT_TRUE(accessible->state().invisible);
}

TEST(VantelyControls, Screenshots) {
    struct ButtonLook {
        const char* name;
        bool isLoading;
        bool enabled;
    };
    for (const auto& look : {ButtonLook{"idle", false, true}, ButtonLook{"loading", true, true},
                             ButtonLook{"disabled", false, false}}) {
        testing::saveComponentScreenshots(std::string("primary-button-") + look.name, [look] {
            auto widget = std::make_unique<QWidget>();
            auto* layout = new QVBoxLayout(widget.get());
            layout->addWidget(new VantelyPrimaryButton("Connect", std::nullopt, std::nullopt, false, look.isLoading, {}),
                              0, Qt::AlignCenter);
            layout->addWidget(new VantelyPrimaryButton("Share Screen", "display", std::nullopt, false,
                                                       look.isLoading, {}),
                              0, Qt::AlignCenter);
            // The filling button is added without an alignment, because AlignCenter would hold it
            // at its size hint like the two above.
            layout->addWidget(new VantelyPrimaryButton("Nearby", std::nullopt, VantelyArtwork::nearby, true,
                                                       look.isLoading, {}));
            // Disabling the container disables the three buttons inside it, so each shows its own
            // dimmed look.
            widget->setEnabled(look.enabled);
            return widget;
        }, QSize(320, 160));
    }
    testing::saveComponentScreenshots("empty-state", [] {
        auto* actions = new QWidget;
        auto* layout = new QHBoxLayout(actions);
        layout->addWidget(new QPushButton("Refresh"));
        layout->addWidget(new VantelyPrimaryButton("Add Computer", std::nullopt, std::nullopt, false, false, {}));
        return std::make_unique<VantelyEmptyState>("No Computers", "display",
                                                   "Computers you connect to appear here.", actions);
    }, QSize(420, 320));
}

}  // namespace
}  // namespace vantely
