// The claimant's steps of the pairing sheet against a coordinator whose
// service refuses everything: pasting a join link shows whose invitation it
// is, pasting anything else says it is none, and joining pauses persistent
// access, then sends the claim, whose failure offers to paste a new link.
// With an application whose group holds two or more devices, paste and
// join are ignored.

#include <gtest/gtest.h>

#include <QtWidgets/QPushButton>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"
#include "VantelyLinkUI/Qt/DevicePairingClaimantPages.hpp"
#include "VantelyLinkUI/Qt/DevicePairingSheetChrome.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "tests/VantelyLinkUI/Qt/DevicePairingClaimantService.hpp"
#include "tests/VantelyLinkUI/Qt/DevicePairingViewTesting.hpp"
#include "tests/VantelyLinkUI/Qt/LinkCardTesting.hpp"

namespace vantely {
namespace {

using ClaimantPhase = testing::DevicePairingTestPhase;

// Takes the sheet through pasting a link, joining and failing, against a real coordinator whose
// service counts each command and then refuses it. A link is put on the bench's pasteboard, the
// paste button starts a task that checks it, and the join button starts another that sends the
// claim. The count shows which steps reach the service, and the bench's script shows whether
// persistent access was paused. The model and the service belong to the fixture, so views opened
// in one test share them.
class DevicePairingViewClaimant : public testing::DevicePairingViewBench {
protected:
    /// A claimant's sheet at the paste step, with `pasteboard` to paste.
    std::unique_ptr<DevicePairingView> pasting(std::optional<std::string> pasteboard) {
        // Filled before the press, because the pasteboard is read later, in the task that the
        // press starts. The sheet is returned with that task still to run, so callers have to wait
        // for the page or note they expect.
        bench.desktop.pasteboard = std::move(pasteboard);
        model->beginJoining();
        auto view = present(*model);
        view->content().joinInputPage().pasteButton().click();
        return view;
    }

    /// Has the application's persistent access switched on.
    void enablePersistentAccess(LinkApplicationModel& application) {
        bench.script->service.intent = AfterLoginIntent::at(2, true);
        bench.play([&]() -> runtime::asio::awaitable<void> { co_await application.persistentAccess().inspect(); });
        // A failed `ASSERT` in a helper leaves only the helper, not the test that called it.
        // Access that can be paused is what gives meaning to the pause counts of one and zero
        // further down.
        ASSERT_TRUE(application.persistentAccess().canPause());
    }

    // Declared before the model, whose initializer takes the coordinator from it. Members are
    // built in this order and destroyed in reverse, so the model goes first.
    testing::DevicePairingClaimantService service{bench};
    std::shared_ptr<DevicePairingModel> model = DevicePairingModel::create(
        service.coordinator(), bench.desktop.platform(bench.clock.clock()), bench.clock.clock());
};

TEST_F(DevicePairingViewClaimant, PastingAJoinLinkShowsWhoseInvitationItIs) {
    // The blanks before the link and the line break after it must not keep it from being accepted.
    auto view = pasting("  " + testing::DevicePairingClaimantService::joinLink("Owner\u2019s Computer") + "\n");
    auto& content = view->content();
    ASSERT_TRUE(settleUntil([&] { return content.shownPage() == &content.joinReadyPage(); }));
    // The name comes from the link itself, where `joinLink` put it as the administrator's name.
    EXPECT_EQ(content.joinReadyPage().hostName().text(), "Owner\u2019s Computer");
    EXPECT_EQ(content.header().title().text(), linkText("group.join"));
    EXPECT_TRUE(content.joinReadyPage().joinButton().isEnabled());
    EXPECT_TRUE(content.joinReadyPage().replaceNote().isHidden());
    EXPECT_EQ(service.commands(), 0) << "a link is checked without the service";
    testing::saveLinkCardScreenshots(*view, "PairingSheet-joinReady-live", DevicePairingSheetContent::columnWidth);
}

TEST_F(DevicePairingViewClaimant, PastingAnythingElseSaysItIsNoInvitation) {
    // Three ways to be no invitation: text that is no link, an empty pasteboard, and an address on
    // the right host whose path holds no usable invitation.
    const std::optional<std::string> pastes[] = {"not a link", std::nullopt, "https://access.vantely.app/join/nothing"};
    for (const auto& pasted : pastes) {
        SCOPED_TRACE(pasted.value_or("(empty pasteboard)"));
        auto view = pasting(pasted);
        auto& page = view->content().joinInputPage();
        EXPECT_TRUE(settleUntil([&] { return page.invalidNote().isVisible(); }));
        EXPECT_EQ(page.invalidNote().text(), linkText("group.invalidInvitation"));
        EXPECT_EQ(view->content().shownPage(), &page);
        EXPECT_TRUE(model->deviceProblem().has_value());
        // One picture is enough, and the fixed name would be the same for each round.
        if (!pasted) {
            testing::saveLinkCardScreenshots(*view, "PairingSheet-joinInput-invalid",
                                             DevicePairingSheetContent::columnWidth);
        }
    }
}

TEST_F(DevicePairingViewClaimant, JoiningSendsTheClaimAndAFailureOffersANewLink) {
    auto view = pasting(testing::DevicePairingClaimantService::joinLink("Owner\u2019s Computer"));
    auto& content = view->content();
    ASSERT_TRUE(settleUntil([&] { return content.shownPage() == &content.joinReadyPage(); }));

    content.joinReadyPage().joinButton().click();
    ASSERT_TRUE(settleUntil([&] { return content.shownPage() == &content.failedPage(); }));
    EXPECT_EQ(model->phase(), ClaimantPhase{ClaimantPhase::Failed{PairingError::unavailable}});
    // The service counts a command before it refuses it, so a failed claim still shows here. The
    // test asks for at least one and leaves open how many the coordinator sends.
    EXPECT_GE(service.commands(), 1);
    EXPECT_EQ(content.failedPage().detail().text(), linkText("group.joinError"));
    EXPECT_EQ(content.failedPage().retryButton().text(), linkText("group.pasteNew"));

    content.failedPage().retryButton().click();
    EXPECT_TRUE(settleUntil([&] { return content.shownPage() == &content.joinInputPage(); }));
    // The note about an invalid invitation belongs to a bad paste. Coming back from a failed claim
    // must not show it.
    EXPECT_TRUE(content.joinInputPage().invalidNote().isHidden());
}

TEST_F(DevicePairingViewClaimant, JoiningFirstPausesPersistentAccess) {
    // Built around the fixture's own model, so the sheet and the application share one pairing. It
    // has no group yet, and so joining is not ignored.
    auto application = bench.make(bench.services(model));
    enablePersistentAccess(*application);
    // Minus one stands for a pause that never ran, which zero could not tell from a pause before
    // the first command.
    int commandsAtPause = -1;
    bench.script->duringPause = [&] { commandsAtPause = service.commands(); };
    bench.desktop.pasteboard = testing::DevicePairingClaimantService::joinLink("Owner’s Computer");
    model->beginJoining();
    // `pasting` is not used here because it opens the sheet without an application, and then there
    // would be no persistent access to pause.
    auto view = present(*model, application.get());
    auto& content = view->content();
    content.joinInputPage().pasteButton().click();
    ASSERT_TRUE(settleUntil([&] { return content.shownPage() == &content.joinReadyPage(); }));

    content.joinReadyPage().joinButton().click();
    ASSERT_TRUE(settleUntil([&] { return content.shownPage() == &content.failedPage(); }));
    EXPECT_EQ(bench.script->count("pause"), 1);
    EXPECT_EQ(commandsAtPause, 0) << "paused before the claim was sent";
    EXPECT_GE(service.commands(), 1);
}

TEST_F(DevicePairingViewClaimant, PasteAndJoinAreIgnoredWithAGroupOfTwoOrMore) {
    // The sheet's own model holds a staged link; the application's pairing
    // model has this computer in a group with a phone.
    model->beginJoining();
    const std::vector<std::string> staged{testing::DevicePairingClaimantService::joinLink("Owner\u2019s Computer")};
    // Staged on the model directly, so the sheet opens at the join step and no paste press is
    // needed to get there.
    bench.play([&]() -> runtime::asio::awaitable<void> { co_await model->stageJoinLink(staged); });
    ASSERT_TRUE(model->phase().is<ClaimantPhase::JoinReady>());
    const auto before = model->phase();
    auto application = bench.makeWithGroup();
    // Two members are the smallest group for which paste and join are ignored, so this tests the
    // limit itself.
    ASSERT_EQ(application->pairing().group()->members.size(), 2u);
    enablePersistentAccess(*application);
    const auto groupBefore = application->pairing().group();

    auto view = present(*model, application.get());
    auto& content = view->content();
    ASSERT_EQ(content.shownPage(), &content.joinReadyPage());
    // The join button is enabled, so a press that does nothing is due to the application's group
    // and not to the button.
    ASSERT_TRUE(content.joinReadyPage().joinButton().isEnabled());
    content.joinReadyPage().joinButton().click();
    // The paste button, as the paste step would offer it again.
    bench.desktop.pasteboard = testing::DevicePairingClaimantService::joinLink("Someone Else");
    // `click()` does nothing on a disabled button, so without this the paste half could pass
    // without reaching the rule it tests.
    content.joinInputPage().pasteButton().setEnabled(true);
    content.joinInputPage().pasteButton().click();
    // The first turn runs the tasks of both presses, the events let the view react, and the second
    // turn runs what that may have started. The checks below expect no change, so nothing can be
    // waited for.
    bench.settle();
    testing::processPendingEvents();
    bench.settle();

    EXPECT_EQ(model->phase(), before);
    EXPECT_EQ(model->deviceProblem(), std::nullopt);
    // The application's own pairing must still be in its default phase: a press may not be passed
    // on to it instead of the sheet's model.
    EXPECT_EQ(application->pairing().phase(), ClaimantPhase{});
    EXPECT_EQ(application->pairing().deviceProblem(), std::nullopt);
    EXPECT_EQ(application->pairing().group(), groupBefore);
    EXPECT_EQ(bench.script->count("pause"), 0) << "persistent access is left alone";
    EXPECT_EQ(service.commands(), 0);
}

}  // namespace
}  // namespace vantely
