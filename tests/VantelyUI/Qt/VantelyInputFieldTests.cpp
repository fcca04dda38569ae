/*
 * Drives input fields, for the larger part in a shown window, and checks that text, focus, look
 * and accessibility stay in step. A typical test builds an InputFieldModel, passes it to
 * makeInputField, adds the field to an InputFieldWindow, shows it, and then acts through clicks,
 * keys or the model. Typed text reaches the model at once, while text set from outside and focus
 * changes are awaited through the event loop with processEventsUntil or inputFieldSettles. The
 * model is declared before the window because the field's callbacks refer to it.
 */
#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QInputMethodQueryEvent>
#include <QtGui/QPixmap>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Runtime/Observation.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyInputField.hpp"
#include "VantelyUI/Qt/VantelyInputFieldClearButton.hpp"
#include "VantelyUI/Qt/VantelyInputFieldTextControl.hpp"
#include "VantelyUI/Qt/VantelyMeasuredSheet.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/VantelyInputFocus.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// Looks for the settings under test: motion reduced, unless the animation
// is what a test watches.
const testing::ComponentLook inputFieldStill{"still", false, true};
const testing::ComponentLook inputFieldMoving{"moving"};
// Motion is reduced here as in the still look, so a difference between the two comes from contrast
// alone.
const testing::ComponentLook inputFieldContrasted{"contrasted", false, true, false, true};

// The caller's side of one field: its text, its focus object and how often
// its submit callback ran.
struct InputFieldModel {
    // The field reads this through its getter and notices later changes because the value is
    // observed; a plain QString would not tell it that a test had set new text.
    runtime::Observed<QString> text{QString()};
    // Shared so that the same object can also be handed to another field as its nextFocus, which
    // is how the tests build a chain.
    std::shared_ptr<VantelyInputFocus> focus = std::make_shared<VantelyInputFocus>();
    int submits = 0;
};

struct InputFieldOptions {
    QString title = "Host name";
    QString placeholder = "studio.local";
    QString clearLabel = "Clear host name";
    VantelyInputContent content = VantelyInputContent::text;
    VantelyInputAction action = VantelyInputAction::go;
    std::shared_ptr<VantelyInputFocus> nextFocus = nullptr;
    // Hands the field no focus object, so it makes its own.
    bool ownFocus = false;
};

std::unique_ptr<QWidget> inputFieldIcon() {
    auto icon = std::make_unique<QLabel>();
    icon->setPixmap(QPixmap::fromImage(
        SymbolImage("desktopcomputer", VantelyInputField::iconPointSize, SymbolWeight::regular, VantelyTheme::accent())
            .render(1)));
    return icon;
}

// The three lambdas hold the model by reference, so it must outlive the field. The options are
// read only during this call and may be a temporary. With ownFocus set, model.focus is not
// connected to the field, and a test has to look at effectiveFocus() instead.
std::unique_ptr<VantelyInputField> makeInputField(InputFieldModel& model, const InputFieldOptions& options = {}) {
    return std::make_unique<VantelyInputField>(
        options.title, options.placeholder,
        VantelyInputField::TextBinding{[&model] { return model.text.get(); },
                                       [&model](const QString& text) { model.text.set(text); }},
        options.clearLabel, options.ownFocus ? nullptr : model.focus, options.nextFocus, options.content,
        options.action, [&model] { ++model.submits; }, inputFieldIcon);
}

// A window of fields, 360 points wide, shown and active so focus can move.
// Its first widget takes focus where it may, so no field gets the window's
// first focus when it is activated.
class InputFieldWindow {
public:
    // The layout is built on the window's address, so `window` has to stay declared before
    // `layout_`; members are initialised in declaration order.
    InputFieldWindow() : layout_(new QVBoxLayout(&window)) {
        window.setFixedWidth(360);
        auto* anchor = new QWidget;
        anchor->setFocusPolicy(Qt::StrongFocus);
        anchor->setFixedHeight(4);
        layout_->addWidget(anchor);
    }

    // Ownership passes from the unique_ptr to the window through the layout. The returned
    // reference is therefore good for as long as this InputFieldWindow lives.
    VantelyInputField& add(std::unique_ptr<VantelyInputField> field) {
        auto* added = field.release();
        layout_->addWidget(added);
        return *added;
    }

    void show() {
        window.show();
        window.activateWindow();
        // Focus inside a window that is not active does not give the editor real keyboard focus,
        // so activation is awaited first. The assertion macro returns without a value, which is
        // why this method is void.
        ASSERT_TRUE(testing::processEventsUntil([this] { return window.isActiveWindow(); }));
        testing::processPendingEvents();
    }

    // A click where `point` of `widget` lies, delivered to the window as the
    // desktop would, so it reaches whatever stands there.
    void click(QWidget& widget, QPoint point) {
        // The point is given in the widget's own coordinates and mapped to the window's.
        // windowHandle() is null until the native window exists, so show() has to come first.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, widget.mapTo(&window, point));
    }

    QWidget window;

private:
    QVBoxLayout* layout_;
};

bool inputFieldHasFocus(const VantelyInputField& field) { return field.textControl().hasFocus(); }

// Runs the event loop until the field's focus object and then its look agree
// with the editor's focus, which they follow a turn later.
bool inputFieldSettles(const VantelyInputField& field, bool focused) {
    return testing::processEventsUntil([&] {
        const auto& focus = field.effectiveFocus();
        // A field is raised when it has focus or holds text, so an unfocused field with
        // "studio.local" still counts as settled only when raised. All four conditions must hold
        // in the same turn; checking the editor alone could pass before the focus object or the
        // look had caught up.
        const bool raised = focused || !field.textControl().text().isEmpty();
        return inputFieldHasFocus(field) == focused && focus.isFocused() == focused &&
               focus.requestedFocus() == focused && field.isRaised() == raised;
    });
}

struct InputFieldPart {
    QAccessible::Role role;
    QString name;
    bool operator==(const InputFieldPart&) const = default;
};

void PrintTo(const InputFieldPart& part, std::ostream* out) {
    *out << "{role " << part.role << ", \"" << part.name.toStdString() << "\"}";
}

// What assistive technologies are offered inside `widget`: every interface
// below it that is not invisible, walking only into visible ones.
void collectInputFieldParts(QAccessibleInterface& parent, std::vector<InputFieldPart>& parts) {
    for (int index = 0; index < parent.childCount(); ++index) {
        auto* child = parent.child(index);
        // Skipping the child also skips everything below it. The others are recorded before their
        // own children, so the list comes out in reading order, parent first, and the expected
        // lists depend on that order.
        if (child == nullptr || child->state().invisible) continue;
        parts.push_back({child->role(), child->text(QAccessible::Name)});
        collectInputFieldParts(*child, parts);
    }
}

std::vector<InputFieldPart> inputFieldParts(QWidget& widget) {
    std::vector<InputFieldPart> parts;
    if (auto* accessible = QAccessible::queryAccessibleInterface(&widget)) {
        collectInputFieldParts(*accessible, parts);
    }
    return parts;
}

struct InputFieldState {
    const char* name;
    bool focused;
    QString text;
    bool raised;
};

TEST(VantelyInputField, LoweredAndRaisedStatesShowTheTitlePromptAndClearButton) {
    testing::ScopedComponentLook still(inputFieldStill);
    const std::vector<InputFieldState> states{
        {"lowered, empty", false, "", false},
        {"raised, empty", true, "", true},
        {"raised, filled, focused", true, "studio.local", true},
        {"raised, filled, unfocused", false, "studio.local", true},
    };
    const double body = textStylePointSize(VantelyTextStyle::body);
    const double caption = textStylePointSize(VantelyTextStyle::caption);
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        InputFieldModel model;
        model.text.set(state.text);
        InputFieldWindow window;
        auto& field = window.add(makeInputField(model));
        window.show();
        if (state.focused) model.focus->requestFocus();
        // The font size, title position and opacity below are compared with their final values.
        // That works right after settling because the still look has no animation on the way
        // there.
        ASSERT_TRUE(inputFieldSettles(field, state.focused));

        EXPECT_EQ(field.isRaised(), state.raised);
        EXPECT_EQ(field.textControl().text(), state.text);
        const auto title = field.titleRect();
        const auto editor = QRectF(field.textControl().geometry());
        EXPECT_EQ(field.titleFont().pointSizeF(), state.raised ? caption : body);
        if (state.raised) {
            // Up in the caption line the column keeps free above the editor.
            EXPECT_LE(title.bottom(), editor.top() + 1);
            EXPECT_GE(title.top(), 0);
        } else {
            // Down on the middle of the field, where a placeholder would be.
            EXPECT_NEAR(title.center().y(), field.height() / 2.0, 1.5);
        }
        EXPECT_EQ(title.left(), editor.left() + VantelyInputFieldTextControl::textInset) << "where the text starts";

        const bool prompts = state.raised;
        EXPECT_EQ(field.textControl().placeholderText(), prompts ? "studio.local" : "");
        const auto prompt = field.textControl().palette().color(QPalette::PlaceholderText);
        // Lowered, the title stands where the prompt would be, so the prompt is both emptied and
        // made transparent. In the filled states the placeholder text is still set, but a line
        // edit does not draw it while it has text.
        EXPECT_NEAR(prompt.alphaF(), prompts ? VantelyInputField::standardSecondaryOpacity : 0, 0.01);

        const bool filled = !state.text.isEmpty();
        auto& clear = field.clearButton();
        EXPECT_EQ(clear.opacity(), filled ? 1 : 0);
        EXPECT_EQ(clear.isEnabled(), filled);
        EXPECT_EQ(clear.geometry().size(), QSize(44, 44)) << "it keeps its place either way";
        auto* accessible = QAccessible::queryAccessibleInterface(&clear);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->state().invisible, !filled);
    }
}

TEST(VantelyInputField, IsNeverShorterThanTheClearButtonAndItsInsets) {
    InputFieldModel model;
    for (const auto* title : {"", "Host name"}) {
        SCOPED_TRACE(title);
        auto field = makeInputField(model, {.title = title});
        for (const int width : {0, 120, 200, 360, 800}) {
            // 62 is the button's 44 plus an inset of 9 above and below. An empty title and a width
            // of 0 must not bring the height under that.
            EXPECT_GE(field->heightForWidth(width), 62) << width;
        }
    }
    InputFieldWindow window;
    auto& field = window.add(makeInputField(model));
    window.show();
    EXPECT_EQ(field.height(), 62);
    const auto clear = field.clearButton().geometry();
    EXPECT_EQ(clear.top(), 9);
    // QRect::right() is left + width − 1, so one more is taken off to get the true gap between the
    // button and the field's edge.
    EXPECT_EQ(field.width() - clear.right() - 1, 8);
    EXPECT_EQ(field.titleRect().left(), 16 + 26 + 12) << "the text column starts after the icon and a gap";

    // A title too long for one line keeps all its lines: the field grows.
    auto wrapped = makeInputField(model, {.title = "The name or address of the computer you want to reach from here"});
    EXPECT_GT(wrapped->heightForWidth(200), 62);
}

// The position is a function because the field's size is known only after it has been laid out in
// a shown window. Lambdas without captures convert to this plain function pointer.
struct InputFieldClickPoint {
    const char* name;
    // Where, given the field's size.
    QPoint (*at)(const VantelyInputField& field);
};

TEST(VantelyInputField, AClickAnywhereOnTheRoundedFieldFocusesTheEditor) {
    // The icon starts at 16 and is 26 wide, so 16 + 13 is its middle. The text column starts 12
    // after it, so 16 + 26 + 6 is the middle of the gap. The last point hits the clear button
    // while it is disabled, and the click must still reach the field.
    const std::vector<InputFieldClickPoint> points{
        {"the leading inset", [](const VantelyInputField& field) { return QPoint(6, field.height() / 2); }},
        {"the top inset", [](const VantelyInputField& field) { return QPoint(field.width() / 2, 4); }},
        {"the icon", [](const VantelyInputField& field) { return QPoint(16 + 13, field.height() / 2); }},
        {"between icon and text",
         [](const VantelyInputField& field) { return QPoint(16 + 26 + 6, field.height() / 2); }},
        {"the caption line",
         [](const VantelyInputField& field) { return QPoint(field.width() / 2, field.textControl().y() - 4); }},
        {"the empty clear button's place",
         [](const VantelyInputField& field) { return field.clearButton().geometry().center(); }},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        InputFieldModel model;
        InputFieldWindow window;
        auto& field = window.add(makeInputField(model, {.ownFocus = true}));
        window.show();
        ASSERT_FALSE(inputFieldHasFocus(field));
        window.click(field, point.at(field));
        EXPECT_TRUE(inputFieldSettles(field, true));
    }
}

TEST(VantelyInputField, AClickOutsideTheRoundedCornersIsNotTheFields) {
    InputFieldModel model;
    InputFieldWindow window;
    auto& field = window.add(makeInputField(model));
    window.show();
    // (1, 1) is inside the field's rectangle but outside its rounded corner. Pending events are
    // run before the checks, since focus arriving a turn late would otherwise go unseen.
    window.click(field, QPoint(1, 1));
    testing::processPendingEvents();
    EXPECT_FALSE(model.focus->requestedFocus());
    EXPECT_FALSE(inputFieldHasFocus(field));
}

TEST(VantelyInputField, ClearingEmptiesTheTextAndFocusesTheField) {
    testing::ScopedComponentLook still(inputFieldStill);
    for (const bool focusedBefore : {false, true}) {
        SCOPED_TRACE(focusedBefore);
        InputFieldModel model;
        model.text.set("studio.local");
        InputFieldWindow window;
        auto& field = window.add(makeInputField(model));
        window.show();
        if (focusedBefore) model.focus->requestFocus();
        ASSERT_TRUE(inputFieldSettles(field, focusedBefore));
        auto& clear = field.clearButton();
        ASSERT_TRUE(clear.isEnabled());

        // The rectangle starts at the origin because click() expects the button's own coordinates;
        // geometry() would be relative to the field and would be offset twice.
        window.click(clear, QRect(QPoint(), clear.size()).center());
        // Both texts are read without running the event loop, so the click itself must write
        // through the binding. Focus may follow later, which is why only that is awaited.
        EXPECT_EQ(model.text.get(), "");
        EXPECT_EQ(field.textControl().text(), "");
        ASSERT_TRUE(inputFieldSettles(field, true));
        EXPECT_FALSE(clear.isEnabled());
        EXPECT_EQ(clear.opacity(), 0);
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(&clear)->state().invisible);
        EXPECT_TRUE(field.isRaised()) << "focused and empty";
    }
}

TEST(VantelyInputField, ARequestWhileOneStandsNotifiesNobody) {
    InputFieldModel model;
    InputFieldWindow window;
    auto& field = window.add(makeInputField(model));
    window.show();
    model.focus->requestFocus();
    ASSERT_TRUE(inputFieldSettles(field, true));
    int notified = 0;
    // The two reads in the first callback are what is being tracked; their values do not matter.
    // The second callback counts a change to either one. Tracking begins only after the field has
    // settled, so the first request's own changes are not counted.
    auto tracking = runtime::withObservationTracking(
        [&] {
            static_cast<void>(model.focus->isFocused());
            static_cast<void>(model.focus->requestedFocus());
        },
        [&] { ++notified; });
    window.click(field, QPoint(6, field.height() / 2));
    model.focus->requestFocus();
    testing::processPendingEvents();
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(inputFieldHasFocus(field));
}

TEST(VantelyInputField, AStandingRequestFocusesTheFieldWhenFirstShown) {
    for (const bool requested : {false, true}) {
        SCOPED_TRACE(requested);
        InputFieldModel model;
        model.focus = std::make_shared<VantelyInputFocus>(requested);
        InputFieldWindow window;
        auto& field = window.add(makeInputField(model));
        window.show();
        EXPECT_TRUE(inputFieldSettles(field, requested));
    }
    // A focus object the field makes for itself starts without a request, so showing the window
    // must not move focus to the field.
    InputFieldModel model;
    InputFieldWindow window;
    auto& field = window.add(makeInputField(model, {.ownFocus = true}));
    window.show();
    EXPECT_FALSE(field.effectiveFocus().requestedFocus());
    EXPECT_FALSE(inputFieldHasFocus(field));
}

TEST(VantelyInputField, FollowsTheCallersTextBothWays) {
    testing::ScopedComponentLook still(inputFieldStill);
    InputFieldModel model;
    InputFieldWindow window;
    auto& field = window.add(makeInputField(model));
    window.show();
    model.text.set("office.example");
    ASSERT_TRUE(testing::processEventsUntil([&] { return field.textControl().text() == "office.example"; }));
    EXPECT_TRUE(field.isRaised()) << "text raises an unfocused field";
    EXPECT_TRUE(field.clearButton().isEnabled());

    model.focus->requestFocus();
    ASSERT_TRUE(inputFieldSettles(field, true));
    QTest::keyClicks(&field.textControl(), "!");
    // Typing lands behind the text set from outside, which shows that the editor had taken it
    // over. The model is read with no wait, so each key must go through the setter as it is
    // handled.
    EXPECT_EQ(model.text.get(), "office.example!");
}

TEST(VantelyInputField, OnlyPasswordsAreMasked) {
    for (const auto content : allCases<VantelyInputContent>()) {
        SCOPED_TRACE(caseName(content));
        InputFieldModel model;
        InputFieldWindow window;
        auto& field = window.add(makeInputField(model, {.content = content}));
        window.show();
        model.focus->requestFocus();
        ASSERT_TRUE(inputFieldSettles(field, true));
        QTest::keyClicks(&field.textControl(), "secret");
        // Masking concerns the display only: the model receives the typed characters for a
        // password as well. displayText() is what the editor draws, so it differs from the text
        // just when the echo mode hides it.
        EXPECT_EQ(model.text.get(), "secret");
        const bool masked = content == VantelyInputContent::password;
        EXPECT_EQ(field.textControl().echoMode(), masked ? QLineEdit::Password : QLineEdit::Normal);
        EXPECT_EQ(field.textControl().displayText() == "secret", !masked);
    }
}

TEST(VantelyInputField, TheActionSetsOnlyTheInputMethodsEnterKey) {
    const std::vector<std::pair<VantelyInputAction, Qt::EnterKeyType>> actions{
        {VantelyInputAction::go, Qt::EnterKeyGo},
        {VantelyInputAction::done, Qt::EnterKeyDone},
    };
    for (const auto& [action, key] : actions) {
        SCOPED_TRACE(caseName(action));
        InputFieldModel model;
        InputFieldWindow window;
        auto& field = window.add(makeInputField(model, {.action = action}));
        window.show();
        QInputMethodQueryEvent query(Qt::ImEnterKeyType);
        // sendEvent delivers the query at once and the editor writes its answer into it, so the
        // value can be read on the next line.
        QCoreApplication::sendEvent(&field.textControl(), &query);
        EXPECT_EQ(query.value(Qt::ImEnterKeyType).toInt(), int(key));

        model.focus->requestFocus();
        ASSERT_TRUE(inputFieldSettles(field, true));
        QTest::keyClick(&field.textControl(), Qt::Key_Return);
        // Return submits once and gives up focus for both actions, so the choice of action changes
        // the key's label and not the behaviour.
        EXPECT_EQ(model.submits, 1);
        EXPECT_TRUE(inputFieldSettles(field, false));
    }
}

TEST(VantelyInputField, SubmittingWalksAChainAndTheLastFieldSubmitsOnce) {
    InputFieldModel host;
    InputFieldModel user;
    InputFieldModel password;
    InputFieldWindow window;
    // The chain links focus objects, not fields, so the first field can name the second one's
    // focus before that field has been created. The last field gets no nextFocus, and that is what
    // makes Return run its callback.
    auto& hostField = window.add(makeInputField(host, {.title = "Host", .nextFocus = user.focus}));
    auto& userField = window.add(makeInputField(user, {.title = "User", .nextFocus = password.focus}));
    auto& passwordField = window.add(makeInputField(
        password, {.title = "Password", .content = VantelyInputContent::password, .action = VantelyInputAction::done}));
    window.show();
    host.focus->requestFocus();
    ASSERT_TRUE(inputFieldSettles(hostField, true));

    for (const auto& [from, to] : std::vector<std::pair<VantelyInputField*, VantelyInputField*>>{
             {&hostField, &userField}, {&userField, &passwordField}}) {
        QTest::keyClick(&from->textControl(), Qt::Key_Return);
        EXPECT_TRUE(inputFieldSettles(*to, true));
        EXPECT_TRUE(inputFieldSettles(*from, false));
    }
    EXPECT_EQ(host.submits + user.submits + password.submits, 0) << "a field with a next focus runs no callback";

    QTest::keyClick(&passwordField.textControl(), Qt::Key_Return);
    EXPECT_EQ(password.submits, 1);
    // Checked before any events run, so the resigning has to happen within the key press. The
    // editor's own focus follows and is awaited on the next line.
    EXPECT_FALSE(password.focus->isFocused()) << "resigned before the callback";
    EXPECT_TRUE(inputFieldSettles(passwordField, false));
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(host.submits + user.submits, 0);
    // Counted again after the event loop has run: a line edit also reports that editing finished
    // when it loses focus, and that must not submit a second time.
    EXPECT_EQ(password.submits, 1);
}

TEST(VantelyInputField, RaisingEasesOutOverOneAnimationUnlessMotionIsReduced) {
    for (const auto* look : {&inputFieldStill, &inputFieldMoving}) {
        SCOPED_TRACE(look->name);
        testing::ScopedComponentLook scoped(*look);
        InputFieldModel model;
        InputFieldWindow window;
        auto& field = window.add(makeInputField(model));
        window.show();
        model.focus->requestFocus();
        ASSERT_TRUE(inputFieldSettles(field, true));
        // The letter keeps the field raised after focus is resigned. Both looks therefore reach
        // the checks below in the raised state, and emptying the text later is enough to lower it.
        QTest::keyClicks(&field.textControl(), "a");
        model.focus->resignFocus();
        ASSERT_TRUE(inputFieldSettles(field, false));

        const auto animations = field.findChildren<QVariantAnimation*>();
        if (look->reduceMotion) {
            EXPECT_TRUE(animations.isEmpty());
            EXPECT_EQ(field.titleFont().pointSizeF(), textStylePointSize(VantelyTextStyle::caption))
                << "changed at once";
            continue;
        }
        // The field has been raised and its clear button has appeared by now, yet only one
        // animation object may exist. Both moves have to share it.
        ASSERT_EQ(animations.size(), 1);
        const auto* animation = animations.front();
        EXPECT_EQ(animation->duration(), VantelyInputField::raiseDurationMilliseconds);
        EXPECT_EQ(animation->duration(), 180);
        EXPECT_EQ(animation->easingCurve(), VantelyInputField::raiseCurve());
        const auto spline = animation->easingCurve().toCubicSpline();
        // The list holds the two control points and the end point; the start (0, 0) is implied.
        // The second control point at (0.58, 1) flattens the end, so the move slows into its goal.
        EXPECT_EQ(spline, (QList<QPointF>{{0, 0}, {0.58, 1}, {1, 1}}));

        // Reduce motion turned on midway ends any move at its goal.
        model.text.set("");
        ASSERT_TRUE(testing::processEventsUntil([&] { return !field.isRaised(); }));
        // No events are run after this call, so the setting must stop the animation and apply the
        // goal values directly: body size for the title and opacity 0 for the button. The
        // animation object has to survive being stopped, since its state is read next.
        InterfaceEnvironment::shared().setReduceMotion(true);
        EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped);
        EXPECT_EQ(field.titleFont().pointSizeF(), textStylePointSize(VantelyTextStyle::body));
        EXPECT_EQ(field.clearButton().opacity(), 0);
    }
}

// The field alone on a clear ground, one pixel a point.
QImage inputFieldPicture(VantelyInputField& field) {
    QImage picture(field.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    field.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

TEST(VantelyInputField, IncreasedContrastWidensTheBorderAndStrengthensThePrompt) {
    struct ContrastCase {
        const testing::ComponentLook* look;
        double border;
        double secondary;
    };
    // Reduced transparency is included to show that it leaves the border and the prompt as they
    // are; only increased contrast may change them.
    const testing::ComponentLook reducedTransparency{"clear", false, true, true};
    for (const auto& [look, border, secondary] : std::vector<ContrastCase>{
             {&inputFieldStill, 0.5, 0.6}, {&reducedTransparency, 0.5, 0.6}, {&inputFieldContrasted, 1.5, 0.8}}) {
        SCOPED_TRACE(look->name);
        testing::ScopedComponentLook scoped(*look);
        InputFieldModel model;
        InputFieldWindow window;
        auto& field = window.add(makeInputField(model));
        window.show();
        model.focus->requestFocus();
        ASSERT_TRUE(inputFieldSettles(field, true));

        EXPECT_EQ(field.borderWidth(), border);
        EXPECT_NEAR(field.textControl().palette().color(QPalette::PlaceholderText).alphaF(), secondary, 0.01);
        EXPECT_NEAR(VantelyInputFieldClearButton::symbolColor().alphaF(), secondary, 0.01);
        // The second row of pixels down from the top edge's middle is line
        // only when the line is wider than one pixel.
        const auto picture = inputFieldPicture(field);
        const auto fill = VantelyTheme::controlBackground();
        const auto below = picture.pixelColor(field.width() / 2, 1);
        // Row 1 covers y from 1 to 2. A border of 0.5 ends before it and leaves the plain fill,
        // while one of 1.5 covers half of it and mixes its colour in, so equality is expected only
        // for the narrow one.
        EXPECT_EQ(below == fill, border < 1) << below.name(QColor::HexArgb).toStdString();
        EXPECT_EQ(picture.pixelColor(field.width() / 2, field.height() / 2 + 2).alpha(), 255);
    }
}

TEST(VantelyInputField, TheContrastSettingIsReadLive) {
    testing::ScopedComponentLook still(inputFieldStill);
    InputFieldModel model;
    InputFieldWindow window;
    auto& field = window.add(makeInputField(model));
    window.show();
    model.focus->requestFocus();
    ASSERT_TRUE(inputFieldSettles(field, true));
    // Neither a new field nor a turn of the event loop comes between this and the checks, so both
    // the border and the palette must follow the setting immediately.
    InterfaceEnvironment::shared().setIncreasedContrast(true);
    EXPECT_EQ(field.borderWidth(), 1.5);
    EXPECT_NEAR(field.textControl().palette().color(QPalette::PlaceholderText).alphaF(), 0.8, 0.01);
}

TEST(VantelyInputField, AssistiveTechnologiesHearTheEditorAndTheClearButtonOnly) {
    testing::ScopedComponentLook still(inputFieldStill);
    InputFieldModel model;
    InputFieldWindow window;
    auto& field = window.add(makeInputField(model));
    window.show();
    const InputFieldPart editor{QAccessible::EditableText, "Host name"};
    const InputFieldPart clear{QAccessible::Button, "Clear host name"};
    EXPECT_EQ(inputFieldParts(field), std::vector<InputFieldPart>{editor});

    model.text.set("studio.local");
    ASSERT_TRUE(testing::processEventsUntil([&] { return field.clearButton().isEnabled(); }));
    // The order matters as well as the content: the editor comes before the button. The title is
    // not listed as a part of its own, since the editor already carries it as its name.
    EXPECT_EQ(inputFieldParts(field), (std::vector<InputFieldPart>{editor, clear}));
    // The icon is there to see, not to hear.
    const auto* icon = field.findChild<QLabel*>();
    ASSERT_NE(icon, nullptr);
    auto* accessibleIcon = QAccessible::queryAccessibleInterface(const_cast<QLabel*>(icon));
    EXPECT_EQ(accessibleIcon->role(), QAccessible::NoRole);
    EXPECT_TRUE(accessibleIcon->state().invisible);
}

TEST(VantelyInputField, OddInputsDrawWithoutFailing) {
    // Everything optional is missing: no getter, no setter, no focus, an empty submit function and
    // an icon factory that returns null. The field has to test each of these before using it, as
    // calling an empty std::function throws.
    auto field = std::make_unique<VantelyInputField>(
        "", "", VantelyInputField::TextBinding{}, "", nullptr, nullptr, VantelyInputContent::text,
        VantelyInputAction::go, std::function<void()>{}, [] { return std::unique_ptr<QWidget>(); });
    for (const QSize size : {QSize(0, 0), QSize(1, 1), QSize(40, 20), QSize(300, 62)}) {
        field->resize(size);
        // grab() forces a layout and a paint, so sizes smaller than the insets, down to 0 × 0, go
        // through the drawing code even though the field is never shown.
        field->grab();
    }
    QTest::keyClicks(&field->textControl(), "dropped");
    EXPECT_EQ(field->textControl().text(), "") << "a binding without a setter keeps the text it reads";
    QTest::keyClick(&field->textControl(), Qt::Key_Return);
}

TEST(VantelyMeasuredSheet, LeavesTheViewAsItWas) {
    QLabel view("Sheet");
    view.resize(200, 120);
    const auto before = view.grab().toImage();
    for (const auto height : {std::optional<double>(), std::optional<double>(320), std::optional<double>(NAN)}) {
        for (const bool animates : {false, true}) {
            // Whether the height is absent, 320 or NaN, the same widget must come back with its
            // size and pixels untouched. A height of 320 in particular must not resize the
            // 120-point view.
            auto& sheet = vantelyMeasuredSheet(view, height, animates);
            EXPECT_EQ(&sheet, &view);
            EXPECT_EQ(sheet.size(), QSize(200, 120));
            EXPECT_EQ(sheet.grab().toImage(), before);
        }
    }
}

// A form's worth of fields in each state: lowered, raised and empty (its
// focus object reporting focus), filled, and a filled password.
std::unique_ptr<QWidget> inputFieldGallery() {
    auto gallery = std::make_unique<QWidget>();
    gallery->setFixedWidth(360);
    auto* layout = new QVBoxLayout(gallery.get());
    layout->setSpacing(10);
    // The text is captured by value, so the binding does not depend on the array below. With no
    // setter the field only displays what it reads, which is all a picture needs.
    const auto constant = [](QString text) { return VantelyInputField::TextBinding{[text] { return text; }, {}}; };
    const auto focused = std::make_shared<VantelyInputFocus>();
    // The focus object is told it has focus although no editor does. This gives the raised, empty
    // look without an active window, and for one field only, where real focus could not be relied
    // on.
    focused->syncFocus(true);
    const struct {
        QString title;
        QString text;
        std::shared_ptr<VantelyInputFocus> focus;
        VantelyInputContent content;
    } fields[] = {
        {"Host name", "", nullptr, VantelyInputContent::text},
        {"User name", "", focused, VantelyInputContent::username},
        {"Address", "studio.local", nullptr, VantelyInputContent::address},
        {"Password", "correct horse", nullptr, VantelyInputContent::password},
    };
    for (const auto& field : fields) {
        layout->addWidget(new VantelyInputField(field.title, "Required", constant(field.text), "Clear", field.focus,
                                                nullptr, field.content, VantelyInputAction::go, {}, inputFieldIcon));
    }
    return gallery;
}

TEST(VantelyInputField, Screenshots) { testing::saveComponentScreenshots("input-field", inputFieldGallery); }

}  // namespace
}  // namespace vantely
