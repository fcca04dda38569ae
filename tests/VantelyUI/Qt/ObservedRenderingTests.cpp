/*
 * Checks that a tracked render makes its first pass during construction, makes later passes from
 * the event loop once a property it read has changed, and ends with its widget. A small view
 * counts its passes in a counter owned by the test, so a test can set properties, drain the event
 * loop and compare the count.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <memory>
#include <string>

#include "Platform/Runtime/Observation.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

/// What a small view shows: a title it renders, and a note it does not read.
struct ObservedRenderingModel {
    runtime::Observed<std::string> title{std::string("Studio")};
    runtime::Observed<int> unread{0};
};

/// A view whose render updates its existing children in place.
class ObservedRenderingView : public QWidget {
public:
    // Both model and passes are captured by reference, so they must outlive the view.
    ObservedRenderingView(const ObservedRenderingModel& model, int& passes)
        : label(new QLabel(this)), field(new QLineEdit(this)) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label);
        layout->addWidget(field);
        // The first pass runs inside this call, so label must exist by now. The second test relies
        // on that: it counts one pass without draining events before the view dies.
        renderTracked(*this, [this, &model, &passes] {
            ++passes;
            label->setText(QString::fromStdString(model.title.get()));
        });
    }

    QLabel* const label;
    QLineEdit* const field;
};

TEST(ObservedRendering, CoalescesOneTurnsChangesIntoOnePassAndKeepsTheChildren) {
    ObservedRenderingModel model;
    int passes = 0;
    ObservedRenderingView view(model, passes);
    view.show();
    view.activateWindow();
    view.field->setFocus();
    view.field->setText("typed");
    ASSERT_TRUE(testing::processEventsUntil([&] { return view.field->hasFocus(); }));
    ASSERT_EQ(passes, 1);
    QLineEdit* const field = view.field;

    model.title.set("Workshop");
    model.title.set("Library");
    // Three sets are now pending, two of them on title, yet the count goes only from 1 to 2 and
    // the label shows the last title.
    model.unread.set(3);
    EXPECT_EQ(passes, 1) << "nothing renders inside the change";
    testing::processPendingEvents();
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(view.label->text(), "Library");
    // Comparing pointers proves the field is the same object, not a rebuilt copy with equal text.
    EXPECT_EQ(view.findChild<QLineEdit*>(), field);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), "typed");

    model.unread.set(4);
    testing::processPendingEvents();
    EXPECT_EQ(passes, 2) << "a property the render never read changes nothing";
    // Title must still be watched after the second pass, which it is only if that pass recorded
    // its reads anew.
    model.title.set("Attic");
    testing::processPendingEvents();
    EXPECT_EQ(passes, 3) << "each pass tracks again";
    testing::saveScreenshot(view, "VantelyUI", "observed-rendering");
}

TEST(ObservedRendering, StopsWithItsOwnerEvenWithAPassQueued) {
    ObservedRenderingModel model;
    int passes = 0;
    auto view = std::make_unique<ObservedRenderingView>(model, passes);
    model.title.set("Workshop");
    // The set above has already queued a pass for this view. The later set covers the other half:
    // the model must not reach the destroyed view through an old subscription.
    view.reset();
    testing::processPendingEvents();
    model.title.set("Library");
    testing::processPendingEvents();
    EXPECT_EQ(passes, 1) << "no pass runs for a destroyed view";
}

}  // namespace
}  // namespace vantely
