/*
 * Exercises a loading label, which swaps its content for a turning ring, and loadingInteraction,
 * which decides whether a button reacts to pointer, keyboard and accessibility presses. The ring
 * cases place the label in a shown LoadingFeedbackWindow, flip it with setLoading, and read
 * geometry, opacity and the indicator back. Reduce motion lives in the shared
 * InterfaceEnvironment, so cases that depend on it hold a scoped look declared ahead of the
 * window. The interaction cases work on plain push buttons and count what arrives at the button
 * and at the widget behind it.
 */
#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtCore/QtMath>
#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/VantelyLoadingFeedback.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// The case using this look expects the ring to have no animation object at all, while the cases on
// the moving look expect a running one.
constexpr testing::ComponentLook loadingFeedbackStillLook{"still", false, true};
constexpr testing::ComponentLook loadingFeedbackMovingLook{"moving"};

// A shown window holding one loading label around `content`.
struct LoadingFeedbackWindow {
    // The content may be null. Centre alignment leaves the label at its own preferred size instead
    // of stretching it over the window, so a preferred size that changed on loading would show up
    // as changed geometry.
    explicit LoadingFeedbackWindow(QWidget* content, bool isLoading = false) {
        auto* layout = new QVBoxLayout(&window);
        label = loadingLabel(content, isLoading);
        layout->addWidget(label, 0, Qt::AlignCenter);
        window.resize(240, 120);
        window.show();
        // Layout and show events have to run before a test reads geometry or visibility.
        testing::processPendingEvents();
    }

    QWidget window;
    // Owned by the window through the layout, so it must not be deleted separately.
    VantelyLoadingButtonLabel* label;
};

// Every accessible interface below `root`, depth first.
void collectLoadingFeedbackAccessibles(QAccessibleInterface* root, std::vector<QAccessibleInterface*>& found) {
    for (int i = 0; i < root->childCount(); ++i) {
        if (auto* child = root->child(i)) {
            found.push_back(child);
            collectLoadingFeedbackAccessibles(child, found);
        }
    }
}

TEST(VantelyLoadingFeedback, ALabelThatTurnsLoadingKeepsItsSizeToThePoint) {
    // Factories rather than widgets, because each pass of the loop hands its content over to a new
    // window that destroys it.
    const std::vector<std::pair<std::string, std::function<QWidget*()>>> contents{
        {"text", [] { return new QLabel("Connect to the computer"); }},
        {"empty text", [] { return new QLabel; }},
        {"smaller than the ring",
         [] {
             auto* widget = new QWidget;
             widget->setFixedSize(6, 4);
             return widget;
         }},
        {"none", [] { return nullptr; }},
    };
    for (const auto& [name, make] : contents) {
        SCOPED_TRACE(name);
        LoadingFeedbackWindow shown(make());
        // Taken while idle, as the reference for both the loading state and the return from it.
        const auto idle = shown.label->geometry();
        shown.label->setLoading(true);
        testing::processPendingEvents();
        EXPECT_EQ(shown.label->geometry(), idle);
        EXPECT_EQ(shown.label->content().geometry(), QRect(QPoint(), idle.size()));
        // The content stays visible to Qt and only its opacity drops to 0. Hiding it instead could
        // take it out of the layout and the accessibility tree.
        EXPECT_TRUE(shown.label->content().isVisible());
        EXPECT_EQ(shown.label->contentOpacity(), 0);
        ASSERT_NE(shown.label->indicator(), nullptr);
        EXPECT_TRUE(shown.label->indicator()->isVisible());
        // QRectF gives the true centre, where QRect::center() rounds to whole pixels. Half a point
        // of slack is needed for odd sizes: a label 61 wide has its centre at 30.5, but a ring 24
        // wide on whole pixels can only centre on 30 or 31.
        const auto ringCentre = QRectF(shown.label->indicator()->geometry()).center();
        const auto labelCentre = QRectF(shown.label->rect()).center();
        EXPECT_NEAR(ringCentre.x(), labelCentre.x(), 0.5);
        EXPECT_NEAR(ringCentre.y(), labelCentre.y(), 0.5);
        shown.label->setLoading(false);
        testing::processPendingEvents();
        EXPECT_EQ(shown.label->geometry(), idle);
        EXPECT_EQ(shown.label->contentOpacity(), 1);
        // The indicator exists only while loading, so a pointer to it must not be kept across
        // setLoading(false).
        EXPECT_EQ(shown.label->indicator(), nullptr);
    }
}

TEST(VantelyLoadingFeedback, TheContentIsDrawnOnlyWhenNotLoading) {
    auto* content = new QWidget;
    content->setFixedSize(60, 30);
    // A plain child widget does not paint its palette's window colour without this, and the red
    // would not appear.
    content->setAutoFillBackground(true);
    QPalette red;
    red.setColor(QPalette::Window, Qt::red);
    content->setPalette(red);
    LoadingFeedbackWindow shown(content);
    // Grabbing renders on the spot, so no events need to run after setLoading. The pixel at (1, 1)
    // also keeps clear of the ring: 24 points centred in 60 by 30 cover x 18 to 42 and y 3 to 27.
    const auto corner = [&] { return shown.label->grab().toImage().pixelColor(1, 1); };
    EXPECT_EQ(corner(), QColor(Qt::red));
    shown.label->setLoading(true);
    EXPECT_NE(corner(), QColor(Qt::red));
}

TEST(VantelyLoadingFeedback, WithReduceMotionTheRingStandsAtItsStartAngle) {
    // Declared first, so the ring is created under this look and the look is destroyed after the
    // window.
    testing::ScopedComponentLook still(loadingFeedbackStillLook);
    LoadingFeedbackWindow shown(new QLabel("Sign in"), true);
    auto* indicator = shown.label->indicator();
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->spin(), nullptr);
    EXPECT_EQ(indicator->rotation(), 0);
    EXPECT_EQ(indicator->size(), QSize(24, 24));

    // Drawn in the tint, from twelve o'clock clockwise, its gap before twelve.
    QPalette tint;
    // The ring takes its colour from the Highlight role. Pure blue lets the checks below tell ink
    // from background by channel.
    tint.setColor(QPalette::Highlight, Qt::blue);
    indicator->setPalette(tint);
    QImage picture(indicator->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the alpha checks need this clear start.
    picture.fill(Qt::transparent);
    indicator->render(&picture);
    const QPoint centre(12, 12);
    // Turns a clockwise angle from twelve o'clock into a pixel 10 points from the centre. The
    // cosine is negated because y grows downwards: 0 degrees reads (12, 2) and 90 degrees reads
    // (22, 12).
    const auto onRing = [&](double clockwiseDegrees) {
        const double radians = qDegreesToRadians(clockwiseDegrees);
        return picture.pixelColor(centre + QPointF(10 * std::sin(radians), -10 * std::cos(radians)).toPoint());
    };
    // Alpha may fall short of 255 where edges are smoothed, but the colour itself must stay blue.
    // The last angle, 250, reads pixel (3, 15).
    for (const double inked : {0.0, 45.0, 90.0, 180.0, 250.0}) {
        SCOPED_TRACE(inked);
        EXPECT_GT(onRing(inked).alpha(), 200);
        EXPECT_GE(onRing(inked).blue(), 250);
        EXPECT_LE(onRing(inked).red(), 5);
    }
    // These angles must hit bare background, so alpha is exactly 0 here, with no tolerance.
    for (const double gap : {290.0, 315.0, 340.0}) {
        SCOPED_TRACE(gap);
        EXPECT_EQ(onRing(gap).alpha(), 0);
    }
    EXPECT_EQ(picture.pixelColor(centre).alpha(), 0);
}

TEST(VantelyLoadingFeedback, TheRingSpinsLinearlyOnceEveryNineTenthsOfASecond) {
    testing::ScopedComponentLook moving(loadingFeedbackMovingLook);
    LoadingFeedbackWindow shown(new QLabel("Sign in"), true);
    const auto* spin = shown.label->indicator()->spin();
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->state(), QAbstractAnimation::Running);
    // One turn in 900 ms at constant speed is 0.4 degrees per millisecond. A loop count of -1
    // repeats without end, and the jump from 360 back to 0 does not show because both are the same
    // angle.
    EXPECT_EQ(spin->duration(), 900);
    EXPECT_EQ(spin->loopCount(), -1);
    EXPECT_EQ(spin->easingCurve().type(), QEasingCurve::Linear);
    EXPECT_EQ(spin->startValue().toDouble(), 0);
    EXPECT_EQ(spin->endValue().toDouble(), 360);
}

TEST(VantelyLoadingFeedback, SwitchingReduceMotionRestartsTheSpinFromTheStartAngle) {
    testing::ScopedComponentLook moving(loadingFeedbackMovingLook);
    LoadingFeedbackWindow shown(new QLabel("Sign in"), true);
    auto* indicator = shown.label->indicator();
    // Moves the animation clock by hand instead of waiting. 450 of 900 ms is half a turn, hence
    // 180 degrees. The cast is needed because spin() returns a pointer to const.
    const_cast<QVariantAnimation*>(indicator->spin())->setCurrentTime(450);
    EXPECT_DOUBLE_EQ(indicator->rotation(), 180);

    // The ring reacts within this call, since no events run before the checks. The indicator stays
    // the same object, but its spin has to be fetched again after each switch.
    InterfaceEnvironment::shared().setReduceMotion(true);
    EXPECT_EQ(indicator->spin(), nullptr);
    EXPECT_EQ(indicator->rotation(), 0);

    InterfaceEnvironment::shared().setReduceMotion(false);
    ASSERT_NE(indicator->spin(), nullptr);
    EXPECT_EQ(indicator->spin()->state(), QAbstractAnimation::Running);
    // The earlier position of 450 ms must not be resumed.
    EXPECT_EQ(indicator->spin()->currentTime(), 0);
    EXPECT_EQ(indicator->rotation(), 0);
}

TEST(VantelyLoadingFeedback, EachLoadingPhaseShowsAFreshRingAtTheStartAngle) {
    testing::ScopedComponentLook moving(loadingFeedbackMovingLook);
    LoadingFeedbackWindow shown(new QLabel("Sign in"), true);
    // 300 of 900 ms puts the first ring at 120 degrees, so a second ring that inherited its
    // position would be noticed.
    const_cast<QVariantAnimation*>(shown.label->indicator()->spin())->setCurrentTime(300);
    EXPECT_GT(shown.label->indicator()->rotation(), 0);
    shown.label->setLoading(false);
    shown.label->setLoading(true);
    ASSERT_NE(shown.label->indicator(), nullptr);
    EXPECT_EQ(shown.label->indicator()->rotation(), 0);
    ASSERT_NE(shown.label->indicator()->spin(), nullptr);
    EXPECT_EQ(shown.label->indicator()->spin()->currentTime(), 0);
}

TEST(VantelyLoadingFeedback, AHiddenRingDoesNotSpin) {
    testing::ScopedComponentLook moving(loadingFeedbackMovingLook);
    LoadingFeedbackWindow shown(new QLabel("Sign in"), true);
    // Hiding stops the animation but keeps the indicator, which is why it can still be
    // dereferenced on the next line.
    shown.window.hide();
    EXPECT_EQ(shown.label->indicator()->spin(), nullptr);
    shown.window.show();
    EXPECT_NE(shown.label->indicator()->spin(), nullptr);
}

TEST(VantelyLoadingFeedback, AssistiveTechnologiesReadTheContentAndNeverTheRing) {
    LoadingFeedbackWindow shown(new QLabel("Sign in"), true);
    std::vector<QAccessibleInterface*> tree;
    collectLoadingFeedbackAccessibles(QAccessible::queryAccessibleInterface(&shown.window), tree);
    bool readsTheText = false;
    // The ring may be absent from the tree, but if listed it must have no role and be invisible.
    // Other nodes must not be invisible, although the content is drawn at opacity 0 at this
    // moment.
    for (auto* node : tree) {
        if (node->object() == shown.label->indicator()) {
            EXPECT_EQ(node->role(), QAccessible::NoRole);
            EXPECT_TRUE(node->state().invisible);
        } else {
            EXPECT_FALSE(node->state().invisible);
        }
        readsTheText = readsTheText || node->text(QAccessible::Name) == "Sign in";
    }
    EXPECT_TRUE(readsTheText);
}

// One row of the interaction table.
struct LoadingInteractionRow {
    bool isLoading;
    bool isEnabled;
    bool disabled;
    bool hitTesting;
};

// Counts the presses that reach it, as the view behind a control.
class LoadingFeedbackBackdrop final : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(VantelyLoadingFeedback, LoadingInteractionFollowsTheTable) {
    const std::vector<LoadingInteractionRow> table{
        {false, true, false, true},
        {false, false, true, true},
        {true, true, false, false},
        {true, false, false, false},
    };
    for (const auto& row : table) {
        // The leading colons reach GoogleTest's namespace, because a bare testing here means
        // vantely::testing.
        SCOPED_TRACE(::testing::Message() << "loading " << row.isLoading << ", enabled " << row.isEnabled);
        LoadingFeedbackBackdrop backdrop;
        auto* button = new QPushButton("Connect", &backdrop);
        button->setGeometry(20, 20, 120, 32);
        int clicks = 0;
        QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
        loadingInteraction(*button, row.isLoading, row.isEnabled);
        backdrop.resize(200, 100);
        backdrop.show();
        testing::processPendingEvents();

        EXPECT_EQ(button->isEnabled(), !row.disabled);
        EXPECT_EQ(button->testAttribute(Qt::WA_TransparentForMouseEvents), !row.hitTesting);
        // True for the first row alone: the second is disabled and the last two take no hits.
        const bool answers = row.hitTesting && !row.disabled;

        // The pointer, through the window as a real click comes.
        QTest::mouseClick(backdrop.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
        EXPECT_EQ(clicks, answers ? 1 : 0);
        if (!row.hitTesting) {
            EXPECT_EQ(backdrop.presses, 1);
        }

        // The keyboard.
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        // The count runs on from the pointer click, so an answering button stands at 2 here and at
        // 3 after the accessible press.
        EXPECT_EQ(clicks, answers ? 2 : 0);

        // Assistive technologies.
        auto* accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), "Connect");
        EXPECT_EQ(accessible->role(), QAccessible::Button);
        EXPECT_EQ(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()),
                  answers);
        // Invoked even where the action is not offered, to show that it then has no effect.
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        if (answers) {
            EXPECT_TRUE(testing::processEventsUntil([&] { return clicks == 3; }));
        } else {
            testing::processPendingEvents();
            EXPECT_EQ(clicks, 0);
            // Catches a press that has begun but not yet been released into a click.
            EXPECT_FALSE(button->isDown());
        }
    }
}

TEST(VantelyLoadingFeedback, TabStillMovesTheFocusPastALoadingControl) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* loading = new QPushButton("Loading");
    auto* next = new QPushButton("Next");
    layout->addWidget(loading);
    layout->addWidget(next);
    loadingInteraction(*loading, true, true);
    window.show();
    // Keyboard focus is only in force inside the active window, so hasFocus() below depends on
    // this.
    QApplication::setActiveWindow(&window);
    loading->setFocus();
    testing::processPendingEvents();
    // Sent to the loading button itself, which must pass Tab on although the table above has it
    // ignore Space.
    QTest::keyClick(loading, Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus());
}

TEST(VantelyLoadingFeedback, LoadingThenIdleAnswersAgain) {
    QPushButton button("Connect");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    loadingInteraction(button, true, false);
    // The second call has to undo the whole of the first: the ignored keys as well as the mouse
    // attribute.
    loadingInteraction(button, false, true);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_FALSE(button.testAttribute(Qt::WA_TransparentForMouseEvents));
    button.show();
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_EQ(clicks, 1);
}

TEST(VantelyLoadingFeedback, Screenshots) {
    // Passes a builder, not a widget. Whoever calls it owns the returned window, and the layout
    // hands both labels to that window.
    testing::saveComponentScreenshots("loading-label", [] {
        auto widget = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(widget.get());
        layout->addWidget(loadingLabel(new QLabel("Idle label"), false));
        layout->addWidget(loadingLabel(new QLabel("Loading label"), true));
        return widget;
    });
}

}  // namespace
}  // namespace vantely
