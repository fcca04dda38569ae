/*
 * Checks a picker row through its public surface: layout, menu, accessibility and screenshots.
 * Most picker tests build a rig that owns an observed number and a picker bound to it, lay the row
 * out at a chosen width, act by click, menu action or a change of the number, then read back the
 * number or the text shown. Menus and outside changes are waited for by processing events, since a
 * popup is state shared by the whole application. The last test needs no picker and feeds a stub
 * widget to the rule that picks a sheet's proposed size.
 */
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Runtime/Observation.hpp"
#include "VantelyUI/Qt/VantelyFormPicker.hpp"
#include "VantelyUI/Qt/VantelyFormSizing.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// Entry 7 carries an ampersand to exercise mnemonic escaping, and entry 8 is long enough to wrap
// in a narrow row. Shortening it would weaken the wrapping test.
const std::map<int, std::string> formPickerTitles{
    {0, "Automatic"}, {1, "Always"}, {2, "Never"}, {7, "Only on weekdays & holidays"},
    {8, "Match the resolution of the remote display whenever the window is resized"}};

// The picker calls this for its options and for the current selection. An unknown number gives an
// empty title, where at() would throw.
std::string formPickerOptionTitle(const int& option) {
    const auto found = formPickerTitles.find(option);
    return found == formPickerTitles.end() ? std::string() : found->second;
}

// A picker alone, laid out at `width` and the height it asks for there.
struct FormPickerRig {
    // Must stay declared before the picker: members are destroyed in reverse order, so the picker
    // bound to this value goes away first.
    runtime::Observed<int> selection;
    VantelyFormPicker picker;

    // The selection need not be among the options, and some tests rely on that.
    FormPickerRig(std::string_view title, int selected, std::vector<int> options, int width)
        : selection(selected),
          picker(title, VantelyFormPickerSelection<int>::bound(selection), std::move(options),
                 formPickerOptionTitle) {
        layOut(width);
        picker.show();
        testing::processPendingEvents();
    }

    // A test may end with its menu still open. This body runs before the members are destroyed, so
    // the popup closes while the picker still exists and cannot carry over into the next test.
    ~FormPickerRig() {
        if (auto* popup = QApplication::activePopupWidget()) {
            popup->close();
            testing::processEventsUntil([] { return QApplication::activePopupWidget() == nullptr; });
        }
    }

    // Asks for the height at this very width, because wrapped text makes a narrower row taller.
    // Events are processed so that geometry read afterwards is settled.
    void layOut(int width) {
        picker.resize(width, picker.heightForWidth(width));
        testing::processPendingEvents();
    }

    // The title and value texts of the arrangement shown.
    VantelyFormText& shown(const QString& text) {
        // A widget is visible only when its ancestors are too, so a text that sits in a hidden
        // arrangement is passed over.
        for (auto* candidate : picker.findChildren<VantelyFormText*>()) {
            if (candidate->isVisible() && candidate->text() == text) {
                return *candidate;
            }
        }
        // A fatal assertion needs a function returning void, so the failure is only recorded. The
        // fallback relies on the picker holding at least one such text.
        ADD_FAILURE() << "no text " << text.toStdString();
        return *picker.findChild<VantelyFormText*>();
    }

    // The text's rectangle in the row.
    QRect inRow(const QWidget& widget) const { return QRect(widget.mapTo(&picker, QPoint()), widget.size()); }

    // Compares with this picker's own menu, so some other popup does not count as success.
    bool menuShown() const { return QApplication::activePopupWidget() == &picker.menu(); }
};

TEST(VantelyFormPicker, TitleAndValueSideBySideWhenTheyFit) {
    FormPickerRig rig("Quality", 1, {0, 1, 2}, 400);
    ASSERT_TRUE(rig.picker.showsOneLine());
    EXPECT_EQ(rig.picker.height(), VantelyFormPicker::minimumRowHeight);
    const auto title = rig.inRow(rig.shown("Quality"));
    const auto& valueText = rig.shown("Always");
    const auto valueGroup = rig.inRow(*valueText.parentWidget());
    EXPECT_EQ(title.left(), 0);
    // Uses x plus width because QRect::right() is one less: a group ending flush at 400 reports
    // 399.
    EXPECT_EQ(valueGroup.x() + valueGroup.width(), 400);
    EXPECT_EQ(rig.inRow(valueText).left(), valueGroup.left());
    // Both centred on the band.
    EXPECT_NEAR(title.center().y(), 22, 1);
    EXPECT_NEAR(valueGroup.center().y(), 22, 1);
    // The text keeps its natural height and is not stretched over the band.
    EXPECT_EQ(valueText.height(), valueText.sizeHint().height());
}

TEST(VantelyFormPicker, ValueGoesUnderTheTitleWhenTheyDoNot) {
    FormPickerRig rig("Quality", 1, {0, 1, 2}, 400);
    // The hint is taken as the exact threshold: at that width the row stays on one line, and one
    // pixel less moves the value below. The last width is wide again, which shows that the switch
    // also works backwards.
    const int oneLineWidth = rig.picker.sizeHint().width();
    const std::vector<std::pair<int, bool>> widths{
        {oneLineWidth, true}, {oneLineWidth - 1, false}, {60, false}, {oneLineWidth + 50, true}};
    for (const auto& [width, oneLine] : widths) {
        SCOPED_TRACE(width);
        rig.layOut(width);
        EXPECT_EQ(rig.picker.showsOneLine(), oneLine);
        if (oneLine) {
            continue;
        }
        const auto title = rig.inRow(rig.shown("Quality"));
        const auto valueGroup = rig.inRow(*rig.shown("Always").parentWidget());
        EXPECT_EQ(title.left(), 0);
        EXPECT_EQ(valueGroup.left(), 0);
        // The gap is counted from y plus height, the first pixel below the title, since
        // QRect::bottom() would be one short.
        EXPECT_EQ(valueGroup.top() - (title.y() + title.height()), VantelyFormPicker::twoLineSpacing);
        EXPECT_GE(rig.picker.height(), VantelyFormPicker::minimumRowHeight);
    }
}

// At 220 the value needs at least three lines. Its height must equal what it asks for at its own
// width, and its rectangle must stay inside the row, or a line would be cut.
TEST(VantelyFormPicker, ALongValueWrapsInsteadOfBeingCut) {
    FormPickerRig rig("Resolution", 8, {0, 8}, 220);
    ASSERT_FALSE(rig.picker.showsOneLine());
    auto& value = rig.shown(QString::fromStdString(formPickerTitles.at(8)));
    const int oneLine = value.fontMetrics().lineSpacing();
    EXPECT_GE(value.height(), 3 * oneLine);
    EXPECT_EQ(value.height(), value.heightForWidth(value.width()));
    const auto text = rig.inRow(value);
    EXPECT_LE(text.x() + text.width(), 220);
    EXPECT_LE(text.y() + text.height(), rig.picker.height());
    EXPECT_GT(rig.picker.height(), VantelyFormPicker::minimumRowHeight);
}

// The title comes from the title function, not from the option list, so 7 is shown although only
// 0, 1 and 2 can be chosen. The menu then has three checkable actions and none checked.
TEST(VantelyFormPicker, ASelectionOutsideTheOptionsStillShowsItsTitle) {
    FormPickerRig rig("Schedule", 7, {0, 1, 2}, 500);
    EXPECT_EQ(rig.picker.valueText(), QString::fromUtf8("Only on weekdays & holidays"));
    EXPECT_TRUE(rig.shown(rig.picker.valueText()).isVisible());
    rig.picker.click();
    ASSERT_TRUE(testing::processEventsUntil([&] { return rig.menuShown(); }));
    const auto actions = rig.picker.menu().actions();
    ASSERT_EQ(actions.size(), 3);
    for (const auto* action : actions) {
        EXPECT_TRUE(action->isCheckable());
        EXPECT_FALSE(action->isChecked());
    }
}

// Actions follow the order of the options, so index 1 stands for 7 and index 2 for the selected 2.
TEST(VantelyFormPicker, TheMenuListsEveryOptionVerbatimAndChecksTheSelection) {
    FormPickerRig rig("Schedule", 2, {0, 7, 2}, 500);
    rig.picker.click();
    ASSERT_TRUE(testing::processEventsUntil([&] { return rig.menuShown(); }));
    const auto actions = rig.picker.menu().actions();
    ASSERT_EQ(actions.size(), 3);
    // Ampersands are doubled so that none becomes a mnemonic.
    EXPECT_EQ(actions.at(1)->text(), QString::fromUtf8("Only on weekdays && holidays"));
    EXPECT_EQ(actions.at(0)->text(), QString::fromUtf8("Automatic"));
    EXPECT_FALSE(actions.at(0)->isChecked());
    EXPECT_TRUE(actions.at(2)->isChecked());
    ASSERT_NE(actions.at(0)->actionGroup(), nullptr);
    EXPECT_EQ(actions.at(0)->actionGroup()->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);

    // Triggering writes 7 to the bound value, and the row's text is expected to follow without
    // events being processed in between. That text has a single ampersand, as the doubling belongs
    // to the menu only.
    actions.at(1)->trigger();
    EXPECT_EQ(rig.selection.get(), 7);
    EXPECT_EQ(rig.picker.valueText(), QString::fromUtf8("Only on weekdays & holidays"));
}

TEST(VantelyFormPicker, FollowsASelectionChangedElsewhere) {
    FormPickerRig rig("Quality", 0, {0, 1, 2}, 400);
    // Changes the bound value behind the picker's back, then lets the event loop run until the row
    // has caught up.
    rig.selection.set(2);
    ASSERT_TRUE(testing::processEventsUntil([&] { return rig.picker.valueText() == "Never"; }));
    EXPECT_TRUE(rig.shown("Never").isVisible());
}

TEST(VantelyFormPicker, EqualOptionsAreOneChoice) {
    FormPickerRig rig("Quality", 0, {1, 2, 1}, 400);
    rig.picker.click();
    ASSERT_TRUE(testing::processEventsUntil([&] { return rig.menuShown(); }));
    // Index 2 is the second 1 in the list. Choosing it selects 1, just as the first one would.
    rig.picker.menu().actions().at(2)->trigger();
    EXPECT_EQ(rig.selection.get(), 1);
    EXPECT_EQ(rig.picker.valueText(), "Always");
}

// With nothing to choose from, the value's title is still found through the title function. The
// click must leave the menu empty and the selection at 1; whether a popup appears is left open.
TEST(VantelyFormPicker, NoOptionsGiveAnEmptyMenuAndKeepTheValue) {
    FormPickerRig rig("Quality", 1, {}, 400);
    EXPECT_EQ(rig.picker.valueText(), "Always");
    rig.picker.click();
    testing::processPendingEvents();
    EXPECT_TRUE(rig.picker.menu().actions().isEmpty());
    EXPECT_EQ(rig.selection.get(), 1);
}

// Points are in the row's coordinates and clicks go to the picker itself, even where a text lies.
// The bottom point is the last pixel row inside the minimum height.
TEST(VantelyFormPicker, AClickAnywhereInTheBandOpensTheMenu) {
    FormPickerRig rig("Quality", 1, {0, 1, 2}, 400);
    const auto title = rig.inRow(rig.shown("Quality"));
    const auto value = rig.inRow(*rig.shown("Always").parentWidget());
    const std::vector<std::pair<const char*, QPoint>> points{
        {"between title and value", QPoint((title.right() + value.left()) / 2, 22)},
        {"on the title", title.center()},
        {"on the value", value.center()},
        {"top edge", QPoint(200, 0)},
        {"bottom edge", QPoint(200, VantelyFormPicker::minimumRowHeight - 1)},
        {"leading corner", QPoint(0, 0)},
    };
    for (const auto& [where, point] : points) {
        SCOPED_TRACE(where);
        QTest::mouseClick(&rig.picker, Qt::LeftButton, {}, point);
        ASSERT_TRUE(testing::processEventsUntil([&] { return rig.menuShown(); }));
        // The popup must be gone before the next point is tried, otherwise the menu left from this
        // one would satisfy the next check.
        rig.picker.menu().close();
        ASSERT_TRUE(testing::processEventsUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    }
}

TEST(VantelyFormPicker, AssistiveTechnologiesReadTitleAndValue) {
    FormPickerRig rig("Quality", 1, {0, 1, 2}, 400);
    auto* accessible = QAccessible::queryAccessibleInterface(&rig.picker);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Quality");
    EXPECT_EQ(accessible->text(QAccessible::Value), "Always");
    rig.selection.set(0);
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return accessible->text(QAccessible::Value) == QString::fromUtf8("Automatic"); }));

    // The chevron beside the value is decoration only.
    const auto besideValue = rig.shown("Automatic").parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Two direct children are expected beside each other. Labels are skipped in the loop, so the
    // checks fall on the decoration.
    ASSERT_EQ(besideValue.size(), 2);
    for (auto* child : besideValue) {
        if (qobject_cast<QLabel*>(child) != nullptr) {
            continue;
        }
        auto* decoration = QAccessible::queryAccessibleInterface(child);
        ASSERT_NE(decoration, nullptr);
        EXPECT_EQ(decoration->role(), QAccessible::NoRole);
        EXPECT_TRUE(decoration->state().invisible);
    }

    ASSERT_TRUE(accessible->actionInterface() != nullptr);
    // Opens the menu through the accessibility action alone, with no mouse event.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(testing::processEventsUntil([&] { return rig.menuShown(); }));
}

TEST(VantelyFormPicker, ScreenshotsOneLineAndTwoLines) {
    // Returns a factory, so that each call builds a fresh picker. The selection is captured by
    // value and the setter drops its argument, so no observed value has to outlive the widget.
    const auto make = [](int selected) {
        return [selected] {
            return std::make_unique<VantelyFormPicker>(
                "Preferred display quality",
                VantelyFormPickerSelection<int>{.get = [selected] { return selected; }, .set = [](const int&) {}},
                std::vector<int>{0, 1, 2, 8}, formPickerOptionTitle);
        };
    };
    // Built only to ask how tall the wrapped row is at 260, a height that depends on the font.
    auto probe = make(8)();
    testing::saveComponentScreenshots("form-picker-one-line", make(0), QSize(360, VantelyFormPicker::minimumRowHeight));
    testing::saveComponentScreenshots("form-picker-two-lines", make(8), QSize(260, probe->heightForWidth(260)));
}

// A sheet's content with an ideal size, its height following its width when asked.
class FormSizingTestRoot final : public QWidget {
public:
    FormSizingTestRoot(QSize ideal, bool heightFollowsWidth) : ideal_(ideal), heightFollowsWidth_(heightFollowsWidth) {}
    QSize sizeHint() const override { return ideal_; }
    bool hasHeightForWidth() const override { return heightFollowsWidth_; }
    // Width times height stays near 60000, so 300 gives 200 and 400 gives 150. The width must not
    // be zero.
    int heightForWidth(int width) const override { return 60000 / width; }

private:
    QSize ideal_;
    bool heightFollowsWidth_;
};

TEST(VantelyFormSizing, KeepsTheFormWidthAndReplacesTheHeightWhenSet) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        QSize ideal;
        bool heightFollowsWidth;
        std::optional<double> height;
        VantelyProposedSize expected;
    };
    // Zero is a usable height and is kept, while a negative, infinite or NaN height falls back to
    // the form's own. With an ideal of 400 by 10 and height following width, the 10 is ignored in
    // favour of 60000 / 400 = 150. A side of -1 means no ideal and yields no value.
    const std::vector<Case> cases{
        {"no height", {300, 200}, false, std::nullopt, {.width = 300, .height = 200}},
        {"a height", {300, 200}, false, 520.5, {.width = 300, .height = 520.5}},
        {"zero height", {300, 200}, false, 0, {.width = 300, .height = 0}},
        {"height for width", {300, 200}, true, std::nullopt, {.width = 300, .height = 200}},
        {"height at the ideal width", {400, 10}, true, std::nullopt, {.width = 400, .height = 150}},
        {"height for width replaced", {400, 10}, true, 90, {.width = 400, .height = 90}},
        {"no ideal", {-1, -1}, false, std::nullopt, {.width = std::nullopt, .height = std::nullopt}},
        {"no ideal, a height", {-1, -1}, false, 120, {.width = std::nullopt, .height = 120}},
        {"not a number", {300, 200}, false, nan, {.width = 300, .height = 200}},
        {"infinite", {300, 200}, false, infinity, {.width = 300, .height = 200}},
        {"negative", {300, 200}, false, -4, {.width = 300, .height = 200}},
    };
    for (const auto& [name, ideal, heightFollowsWidth, height, expected] : cases) {
        SCOPED_TRACE(name);
        FormSizingTestRoot root(ideal, heightFollowsWidth);
        EXPECT_EQ(VantelyFormSizing{.height = height}.proposedSize(root), expected);
        // Without a height of its own, the sizing must agree with the plain sheet rule.
        if (!height) {
            EXPECT_EQ(VantelyFormSizing{.height = height}.proposedSize(root), formSheetProposedSize(root));
        }
    }
}

}  // namespace
}  // namespace vantely
