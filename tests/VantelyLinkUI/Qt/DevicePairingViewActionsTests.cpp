// What the pairing sheet does: closing it in any way clears the model's
// presentation and cancels the attempt; coming on screen starts an
// invitation only from `preparing`, in a task that ends with the sheet;
// the buttons a preview disables; a paste goes to the application's pairing
// model; the success button leads into the
// next setup step; and the cross-fade of a phase change, none with reduce
// motion.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QPushButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"
#include "VantelyLinkUI/Qt/DevicePairingClaimantPages.hpp"
#include "VantelyLinkUI/Qt/DevicePairingCrossFade.hpp"
#include "VantelyLinkUI/Qt/DevicePairingOwnerPages.hpp"
#include "VantelyLinkUI/Qt/DevicePairingSheetChrome.hpp"
#include "VantelyLinkUI/Qt/DevicePairingSheetRules.hpp"
#include "VantelyLinkUI/Qt/LinkPairingPreviewView.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "tests/VantelyLinkUI/Qt/DevicePairingViewTesting.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using ActionPhase = testing::DevicePairingTestPhase;

// Puts a pairing model into some phase, opens the sheet over it with `present`, then clicks, sends
// keys or closes and checks both what the view shows and what the model holds. The models are
// previews or live ones without a coordinator, so an invitation on a live one ends as unavailable.
// Presses and coming on screen start tasks on the bench's main loop: results that depend on them
// are awaited with `settleUntil`, which turns that loop and Qt's, while `processEventsUntil` is
// enough for pure view changes. The fixture adds one wait that ties the view's visibility to the
// model's presentation.
class DevicePairingViewActions : public testing::DevicePairingViewBench {
protected:
    /// Waits until the sheet has closed and the model no longer presents it.
    bool closes(DevicePairingView& view, DevicePairingModel& model) {
        // The model is read once, after the view has hidden, so the presentation must be cleared
        // by then and not some time later. If the wait runs out, the result is false whatever the
        // model says.
        return testing::processEventsUntil([&] { return !view.isVisible(); }) && !model.isPresented();
    }
};

TEST_F(DevicePairingViewActions, ClosingInAnyWayClearsThePresentationAndCancelsTheAttempt) {
    const std::vector<std::pair<const char*, std::function<void(DevicePairingView&)>>> closings = {
        {"close button", [](DevicePairingView& view) { view.content().header().closeButton().click(); }},
        {"escape",
         [](DevicePairingView& view) {
             // Sent straight to the view, so the test needs neither keyboard focus nor an active
             // window. `sendEvent` delivers before it returns and does not take the event over,
             // which is why it can live on the stack.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&view, &escape);
         }},
        {"window manager", [](DevicePairingView& view) { view.close(); }},
    };
    for (const auto& [name, close] : closings) {
        SCOPED_TRACE(name);
        // The preview's invitation holds a code; cancelling the attempt drops it.
        auto model = DevicePairingModel::preview(false);
        // Model and view are new in each round, because the round before left its model dismissed
        // and its code dropped.
        auto view = present(*model);
        // Without an image to begin with, the null check at the end would pass even if closing
        // cancelled nothing.
        ASSERT_TRUE(model->qrImage());
        close(*view);
        EXPECT_TRUE(closes(*view, *model));
        // Hiding the sheet does not prove that the cancel has run its course, so the bench's loop
        // is turned as well until the image is gone.
        EXPECT_TRUE(settleUntil([&] { return model->qrImage() == nullptr; }));
    }
}

// The view is deleted while visible, with no click, key or close before it, so the cancel has to
// come from its teardown. The test's own pointer keeps the model alive to be read afterwards.
TEST_F(DevicePairingViewActions, DestroyingTheOpenSheetCancelsTheAttemptToo) {
    auto model = DevicePairingModel::preview(false);
    auto view = present(*model);
    view.reset();
    EXPECT_TRUE(settleUntil([&] { return model->qrImage() == nullptr; }));
}

TEST_F(DevicePairingViewActions, TheSheetClosesWhenThePresenterStopsPresentingIt) {
    auto model = DevicePairingModel::preview(true);
    auto view = present(*model);
    // Here control runs from the model to the view: nobody touches the sheet, it follows the flag.
    model->setPresented(false);
    EXPECT_TRUE(closes(*view, *model));
    // Presented again, it opens again.
    model->setPresented(true);
    EXPECT_TRUE(testing::processEventsUntil([&] { return view->isVisible(); }));
}

TEST_F(DevicePairingViewActions, ComingOnScreenStartsAnInvitationOnlyFromPreparing) {
    // Without a service the invitation fails at once, which shows it was asked for.
    auto inviting = testing::devicePairingTestLiveModel(bench);
    // This leaves the phase at `Preparing`, the one from which the sheet starts an invitation by
    // itself when shown.
    inviting->presentInvitation();
    auto view = present(*inviting);
    // The wait is for the task and not for a phase, so that the joining half below can use the
    // same wait although its phase is not to change.
    EXPECT_TRUE(settleUntil([&] { return view->content().appearanceTask().isFinished(); }));
    EXPECT_EQ(inviting->phase(), ActionPhase{ActionPhase::Failed{PairingError::unavailable}});
    // The phase changes first and the page follows through Qt's events, so the page needs a wait
    // of its own.
    EXPECT_TRUE(
        testing::processEventsUntil([&] { return view->content().shownPage() == &view->content().failedPage(); }));

    auto joining = testing::devicePairingTestLiveModel(bench);
    joining->beginJoining();
    auto joinView = present(*joining);
    EXPECT_TRUE(settleUntil([&] { return joinView->content().appearanceTask().isFinished(); }));
    // With the appearance task finished, an unchanged phase means that it chose not to invite, not
    // that it had yet to run.
    EXPECT_EQ(joining->phase(), ActionPhase{ActionPhase::JoinInput{}});
}

TEST_F(DevicePairingViewActions, TheInvitationTaskEndsWithTheSheet) {
    auto model = testing::devicePairingTestLiveModel(bench);
    model->presentInvitation();
    auto view = present(*model);
    // Closed before the task had its turn: no invitation is asked for.
    view->content().header().closeButton().click();
    // This wait turns Qt's events only. A `settleUntil` before the click would give the task its
    // turn, and the phase would end as failed.
    EXPECT_TRUE(closes(*view, *model));
    EXPECT_TRUE(settleUntil([&] { return view->content().appearanceTask().isFinished(); }));
    // One more turn for work left on the loop, so that a late invitation would show in the phase
    // read next.
    bench.settle();
    EXPECT_EQ(model->phase(), ActionPhase{ActionPhase::Preparing{}});
}

TEST_F(DevicePairingViewActions, RetryingAFailedJoinReturnsToThePasteStep) {
    auto model = testing::devicePairingTestLiveModel(bench);
    model->beginJoining();
    // Asking for an invitation without a coordinator is a short way to a failed phase. The model
    // had begun joining before, which is why the retry button offers to paste a new link.
    bench.play([&]() -> asio::awaitable<void> { co_await model->startInvitation(); });
    ASSERT_TRUE(model->phase().is<ActionPhase::Failed>());
    auto view = present(*model);
    auto& retry = view->content().failedPage().retryButton();
    ASSERT_TRUE(retry.isEnabled());
    EXPECT_EQ(retry.text(), linkText("group.pasteNew"));
    retry.click();
    // Read directly after the press, before the bench's loop has turned: the phase may change only
    // inside the task.
    EXPECT_TRUE(model->phase().is<ActionPhase::Failed>()) << "the press only starts the task";
    EXPECT_TRUE(settleUntil([&] { return view->content().shownPage() == &view->content().joinInputPage(); }));
    EXPECT_EQ(model->phase(), ActionPhase{ActionPhase::JoinInput{}});
    EXPECT_EQ(view->windowTitle(), linkText("group.join"));
}

TEST_F(DevicePairingViewActions, APreviewDisablesWhatWouldReachAServiceButStillCloses) {
    struct Case {
        std::shared_ptr<DevicePairingModel> model;
        std::function<QPushButton&(DevicePairingSheetContent&)> button;
        const char* name;
    };
    const auto invitation = testing::devicePairingTestInvitation();
    // Each case pairs a preview phase with a button of the page that phase shows. The lambdas
    // spell out `QPushButton&` because a plain `auto` return would drop the reference and try to
    // copy a widget, which Qt forbids.
    const Case cases[] = {
        {DevicePairingModel::preview(false), [](auto& c) -> QPushButton& { return c.invitationPage().copyButton(); },
         "copy"},
        {DevicePairingModel::preview(true), [](auto& c) -> QPushButton& { return c.approvalPage().allowButton(); },
         "allow"},
        {DevicePairingModel::preview(true), [](auto& c) -> QPushButton& { return c.approvalPage().notMineButton(); },
         "not mine"},
        {DevicePairingModel::preview(ActionPhase{ActionPhase::Failed{PairingError::denied}}, nullptr),
         [](auto& c) -> QPushButton& { return c.failedPage().retryButton(); }, "retry"},
        {DevicePairingModel::preview(ActionPhase{ActionPhase::JoinInput{}}, nullptr),
         [](auto& c) -> QPushButton& { return c.joinInputPage().pasteButton(); }, "paste"},
        {DevicePairingModel::preview(ActionPhase{ActionPhase::JoinReady{invitation}}, nullptr),
         [](auto& c) -> QPushButton& { return c.joinReadyPage().joinButton(); }, "join"},
    };
    for (const auto& [model, button, name] : cases) {
        SCOPED_TRACE(name);
        auto view = present(*model);
        // Visibility is checked first, since a disabled button on a page that is not shown would
        // say nothing about the phase.
        EXPECT_TRUE(button(view->content()).isVisible());
        EXPECT_FALSE(button(view->content()).isEnabled());
        EXPECT_TRUE(view->content().header().closeButton().isEnabled());
    }
    // The same buttons of a live model are enabled.
    auto live = testing::devicePairingTestLiveModel(bench);
    live->beginJoining();
    auto liveView = present(*live);
    // The counterpart to the paste case above: same phase, but live, so the disabled state comes
    // from being a preview and not from the paste step itself.
    EXPECT_TRUE(liveView->content().joinInputPage().pasteButton().isEnabled());
    EXPECT_FALSE(liveView->content().footer().previewNotice().isVisible());

    auto complete = DevicePairingModel::preview(ActionPhase{ActionPhase::Complete{"Tolvane\u2019s iPad"}}, nullptr);
    auto view = present(*complete);
    auto& done = view->content().completePage().doneButton();
    // The success button stays enabled in a preview, as without an application it has only the
    // sheet to close.
    EXPECT_TRUE(done.isEnabled());
    done.click();
    EXPECT_TRUE(settleUntil([&] { return !view->isVisible(); }));
    EXPECT_FALSE(complete->isPresented());
}

TEST_F(DevicePairingViewActions, ReturnPressesOnlyTheSuccessScreensButton) {
    auto inviting = DevicePairingModel::preview(false);
    auto view = present(*inviting);
    // The search goes through the whole widget tree, so buttons of pages that are not on screen
    // count too.
    for (auto* button : view->findChildren<QPushButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_EQ(button->isDefault(), button->objectName() == "pair.done");
        if (button->objectName() != "pair.done") {
            // Qt switches `autoDefault` on for push buttons inside a `QDialog`, and such a button
            // becomes the default while it has focus. Left on, Return could press a button that is
            // not marked as default.
            EXPECT_FALSE(button->autoDefault());
        }
    }
    QKeyEvent inviteReturn(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &inviteReturn);
    // Both loops get a turn before the check, otherwise a sheet that closes in a task would still
    // look open.
    bench.settle();
    testing::processPendingEvents();
    EXPECT_TRUE(view->isVisible());

    auto complete = DevicePairingModel::preview(ActionPhase{ActionPhase::Complete{"Tolvane\u2019s iPad"}}, nullptr);
    auto doneView = present(*complete);
    QKeyEvent doneReturn(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(doneView.get(), &doneReturn);
    EXPECT_TRUE(settleUntil([&] { return !doneView->isVisible(); }));
    EXPECT_FALSE(complete->isPresented());
}

TEST_F(DevicePairingViewActions, PasteAndJoinGoToTheApplicationsPairingWhileItsGroupHasAtMostOneDevice) {
    // A live pairing model without a group, whose pasteboard reads are counted.
    int reads = 0;
    auto platform = bench.desktop.platform(bench.clock.clock());
    // The capture copies the bench's reader before the member is replaced. Calling
    // `platform.readPasteboard` from inside the lambda instead could end up calling the counting
    // version again.
    platform.readPasteboard = [&reads, read = platform.readPasteboard] {
        ++reads;
        return read();
    };
    auto pairing = DevicePairingModel::create(nullptr, platform, bench.clock.clock());
    // The application is built around the same pairing model that the sheet shows, so the counted
    // read belongs to both. That model has no coordinator and no group, which keeps it under the
    // limit of one device.
    auto application = bench.make(bench.services(pairing));
    pairing->beginJoining();
    auto view = present(*pairing, application.get());
    view->content().joinInputPage().pasteButton().click();
    EXPECT_EQ(reads, 0) << "the press only starts the task";
    EXPECT_TRUE(settleUntil([&] { return reads == 1; }));
}

TEST_F(DevicePairingViewActions, TheSuccessButtonLeadsIntoTheNextSetupStep) {
    // A computer paired with a phone whose Screen Sharing server is off: the
    // next step is the Sharing settings.
    auto application = bench.makeWithGroup();
    // Scripted before the steps below run, so that they find the server missing.
    bench.script->readiness.service = NativeScreenSharingStatus::notDetected;
    // The preparation is what sets this test apart from the next one, where the application has
    // the same group but no next step that the button hands on.
    bench.play([&]() -> asio::awaitable<void> {
        co_await application->persistentAccess().inspect();
        co_await application->prepareMac();
        co_await application->checkNativeService();
    });
    // Guards the setup: with another next step the button's label and the opened address below
    // would fail for a reason that has nothing to do with the sheet.
    ASSERT_EQ(LinkStatusPresentation::primaryAction(*application), LinkPrimaryAction::openSharingSettings);

    // The sheet's model is a separate preview that only supplies the success phase. The next step
    // is read from the application passed to `present`.
    auto complete = DevicePairingModel::preview(ActionPhase{ActionPhase::Complete{"Tolvane\u2019s iPad"}}, nullptr);
    auto view = present(*complete, application.get());
    auto& page = view->content().completePage();
    EXPECT_EQ(page.doneButton().text(), linkText("native.setup.action"));
    EXPECT_EQ(page.detail().text(), linkText("pair.successNeedsAccess"));
    EXPECT_EQ(linkButtonStyle(page.doneButton()), LinkButtonStyle::borderedProminent);
    testing::saveScreenshot(*view, "VantelyLinkUI/cards", "PairingSheet-complete-nextStep");

    page.doneButton().click();
    EXPECT_TRUE(bench.desktop.openedURLs.empty()) << "the press only starts the task";
    EXPECT_TRUE(settleUntil([&] { return !bench.desktop.openedURLs.empty(); }));
    EXPECT_EQ(bench.desktop.openedURLs,
              std::vector<std::string>{std::string(LinkApplicationModel::sharingSettingsURL)});
    // There is no further wait here: once the settings have been opened, the sheet must already be
    // closed and its presentation cleared.
    EXPECT_FALSE(complete->isPresented());
    EXPECT_FALSE(view->isVisible());
}

TEST_F(DevicePairingViewActions, TheSuccessButtonOnlyClosesWhenTheNextStepIsNotHandedOn) {
    // Before this computer is prepared the next step is none of the handed-on ones.
    auto application = bench.makeWithGroup();
    ASSERT_EQ(devicePairingPendingAccessAction(application.get()), std::nullopt);
    auto complete = DevicePairingModel::preview(ActionPhase{ActionPhase::Complete{"Tolvane\u2019s iPad"}}, nullptr);
    auto view = present(*complete, application.get());
    auto& page = view->content().completePage();
    EXPECT_EQ(page.doneButton().text(), linkText("common.done"));
    EXPECT_EQ(page.detail().text(), linkText("pair.successDetail"));
    page.doneButton().click();
    EXPECT_TRUE(settleUntil([&] { return !view->isVisible(); }));
    // Checked after the sheet has gone. Neither an opened address nor a scripted call may remain
    // from the press, so closing was its whole effect.
    EXPECT_TRUE(bench.desktop.openedURLs.empty());
    EXPECT_TRUE(bench.script->calls.empty());
}

TEST_F(DevicePairingViewActions, APhaseChangeCrossFadesTheSheet) {
    // Fixes the look until the end of the test, so the machine's own motion setting cannot decide
    // whether there is a fade.
    const testing::ScopedComponentLook motion(testing::componentLooks[0]);
    auto model = DevicePairingModel::preview(false);
    auto view = present(*model);
    const auto& fade = view->content().crossFade();
    // With no earlier phase on screen there is nothing to fade from, so no animation exists until
    // the phase changes.
    EXPECT_EQ(fade.animation(), nullptr) << "the first pass shows the phase as it is";

    model->beginJoining();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return view->content().shownPage() == &view->content().joinInputPage(); }));
    const auto* animation = fade.animation();
    ASSERT_NE(animation, nullptr);
    // Running, or on a slow machine already through its 0.2 seconds.
    EXPECT_TRUE(animation->state() == QAbstractAnimation::Running || animation->currentTime() == animation->duration());
    EXPECT_EQ(animation->duration(), 200);
    EXPECT_EQ(animation->easingCurve(), DevicePairingCrossFade::curve());
    EXPECT_EQ(DevicePairingCrossFade::curve().valueForProgress(0.5), 0.5);
    // A straight line would also give 0.5 at the midpoint, but exactly 0.1 here. Only a curve with
    // a slow start stays below.
    EXPECT_LT(DevicePairingCrossFade::curve().valueForProgress(0.1), 0.1) << "it eases in";
    // The picture is looked for only while the fade runs, since on a slow machine it may be over
    // by now.
    if (animation->state() == QAbstractAnimation::Running) {
        EXPECT_NE(view->content().findChild<QWidget*>("pair.crossFadePicture"), nullptr);
    }
}

TEST_F(DevicePairingViewActions, WithReduceMotionAPhaseChangeShowsAtOnce) {
    const testing::ScopedComponentLook still(testing::componentLooks[2]);
    // Makes sure the chosen look really reduces motion, as the missing animation below would
    // otherwise prove little.
    ASSERT_TRUE(InterfaceEnvironment::shared().reduceMotion());
    auto model = DevicePairingModel::preview(false);
    auto view = present(*model);
    model->beginJoining();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return view->content().shownPage() == &view->content().joinInputPage(); }));
    EXPECT_EQ(view->content().crossFade().animation(), nullptr);
    EXPECT_EQ(view->content().findChild<QWidget*>("pair.crossFadePicture"), nullptr);
    // The page left behind is hidden as soon as the new one shows, with no time in which both are
    // needed.
    EXPECT_TRUE(view->content().invitationPage().isHidden());
}

TEST_F(DevicePairingViewActions, ThePreviewWindowHostsTheSheetOverItsOwnModel) {
    for (const bool approval : {false, true}) {
        SCOPED_TRACE(approval);
        QWidget previewWindow;
        // The window owns the preview as its parent and deletes it at the end of the round, so
        // there is no `delete` here.
        auto* preview = new LinkPairingPreviewView(approval, &previewWindow);
        previewWindow.resize(1000, 790);
        preview->resize(1000, 790);
        previewWindow.show();
        testing::processPendingEvents();
        auto& content = preview->content();
        EXPECT_TRUE(preview->model().isPreview());
        // The casts give both arms of the conditional one pointer type, which the two page classes
        // do not share by themselves.
        EXPECT_EQ(content.shownPage(), approval ? static_cast<QWidget*>(&content.approvalPage())
                                                : static_cast<QWidget*>(&content.invitationPage()));
        EXPECT_EQ(content.width(), 480);
        // In a preview 1000 wide, a column of 480 starts at x = 260 and covers 260 to 739. Its
        // centre is 499 in whole numbers, the same as that of 0 to 999.
        EXPECT_EQ(content.geometry().center().x(), preview->rect().center().x());
        EXPECT_TRUE(content.footer().previewNotice().isVisible());
        testing::saveScreenshot(previewWindow, "VantelyLinkUI/cards",
                                approval ? "PairingPreview-approval" : "PairingPreview-pairing");
        // Its close button closes the window it is the content of.
        content.header().closeButton().click();
        EXPECT_TRUE(testing::processEventsUntil([&] { return !previewWindow.isVisible(); }));
    }
}

}  // namespace
}  // namespace vantely
