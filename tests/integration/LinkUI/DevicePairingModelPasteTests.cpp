// What the claimant's pairing model makes of pasted text, and how retry
// starts over in either role.

#include <gtest/gtest.h>

#include "tests/integration/LinkUI/DevicePairingModelServiceBench.hpp"

namespace vantely::testing {
namespace {

/// `link` inside blanks, `bytes` long in all.
std::string devicePairingPadded(const std::string& link, std::size_t bytes) {
    // `bytes` must exceed the link by at least two, one newline for each side; with less, the
    // unsigned subtractions would wrap around. A 100-byte link padded to 2049 leaves 1949 blanks,
    // 974 before it and 975 after, newlines included.
    const std::size_t blanks = bytes - link.size();
    const std::size_t before = blanks / 2;
    return std::string(before - 1, ' ') + "\n" + link + std::string(blanks - before - 1, ' ') + "\n";
}

// The candidates come from a function because the link exists only once the invitation is open. An
// empty `problem` means that the text must be accepted and lead to JoinReady.
struct DevicePairingPasteCase {
    const char* name;
    std::function<std::vector<std::string>(const std::string& link)> candidates;
    std::optional<PairingError> problem;
};

TEST_F(DevicePairingServiceTest, PastedTextIsBoundedTrimmedAndCheckedBeforeAnyJoin) {
    prepareBoth();
    openInvitation();
    const std::string link = *desktop.pasteboard;
    // Below 2000 bytes the link fits the 2048-byte limit by itself and leaves at least 49 blanks
    // for the padded cases.
    ASSERT_LT(link.size(), 2000u);
    // The cases of 2049 and 2048 bytes hold the same link once trimmed, so their different
    // outcomes show that the limit applies to the text as pasted.
    const DevicePairingPasteCase cases[] = {
        {"nothing on the pasteboard", [](const std::string&) { return std::vector<std::string>{}; },
         PairingError::invalidLink},
        {"2049 bytes with the link inside blanks",
         [](const std::string& link) { return std::vector{devicePairingPadded(link, 2049)}; },
         PairingError::invalidLink},
        {"2048 bytes with the link inside blanks",
         [](const std::string& link) { return std::vector{devicePairingPadded(link, 2048)}; }, std::nullopt},
        {"only the first candidate counts",
         [](const std::string& link) { return std::vector<std::string>{"not a link", link}; },
         PairingError::invalidLink},
        {"text that is no URL", [](const std::string&) { return std::vector<std::string>{"join me please"}; },
         PairingError::invalidLink},
        {"a URL that is no join link",
         [](const std::string&) { return std::vector<std::string>{"https://example.invalid/elsewhere"}; },
         PairingError::invalidLink},
        {"the link itself", [](const std::string& link) { return std::vector{link}; }, std::nullopt},
        {"the link between a no-break space and a line separator",
         [](const std::string& link) { return std::vector{"\u00a0" + link + "\u2028\n"}; }, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // One claimant model runs through all the cases, so each starts the join over: the
        // 2048-byte case leaves it in JoinReady, while the next must end in JoinInput.
        claimant.model->beginJoining();
        main.run([&] { return claimant.model->stageJoinLink(testCase.candidates(link)); });
        EXPECT_EQ(claimant.model->deviceProblem(), testCase.problem);
        if (testCase.problem) {
            EXPECT_EQ(claimant.model->phase(), Phase{Phase::JoinInput{}});
        } else {
            const auto* ready = claimant.model->phase().as<Phase::JoinReady>();
            ASSERT_NE(ready, nullptr);
            EXPECT_EQ(ready->preview.hostName, owner.name);
        }
        EXPECT_TRUE(claimant.model->isJoining());
        EXPECT_TRUE(claimant.model->isPresented());
    }
}

TEST_F(DevicePairingServiceTest, AnExpiredLinkIsRefusedAsExpired) {
    prepareBoth();
    openInvitation();
    const auto expiry = owner.model->phase().as<Phase::Invitation>()->preview.expiresAt;
    *claimant.clock.pinned = expiry.time_since_epoch().count() + 1;
    claimant.model->beginJoining();
    main.run([&] { return claimant.model->pasteJoinLink(); });
    EXPECT_EQ(claimant.model->deviceProblem(), PairingError::expired);
    EXPECT_EQ(claimant.model->phase(), Phase{Phase::JoinInput{}});
}

TEST_F(DevicePairingServiceTest, AMacWithAnotherDeviceInItsGroupMayNotJoin) {
    pairBoth();
    // Pairing leaves the owner's model presented; dismissing it first lets the checks below show
    // that the refused beginJoining does not present it again.
    owner.model->setPresented(false);
    owner.model->beginJoining();
    EXPECT_FALSE(owner.model->isPresented());
    EXPECT_FALSE(owner.model->isJoining());
    // The text is no link, yet the problem is conflict and not invalidLink: membership is judged
    // before the text.
    main.run([&] { return owner.model->stageJoinLink({"anything at all"}); });
    EXPECT_EQ(owner.model->deviceProblem(), PairingError::conflict);
    EXPECT_EQ(owner.model->phase(), Phase{Phase::Complete{claimant.name}});
}

TEST_F(DevicePairingServiceTest, RetryOpensANewInvitationWhilePresentedAndOnlyCancelsOnceDismissed) {
    prepareBoth();
    openInvitation();
    const auto first = owner.model->phase().as<Phase::Invitation>()->preview.id;
    main.run([&] { return owner.model->retry(); });
    const auto* second = owner.model->phase().as<Phase::Invitation>();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->preview.id, first);
    EXPECT_FALSE(owner.model->copied());
    EXPECT_TRUE(owner.model->qrImage());
    // The count matches whole log entries, so this is one answered cancel: retry withdrew the
    // first invitation as well as opening the second.
    EXPECT_EQ(owner.logged.count("cancel:ok"), 1u);

    // A copy, since the phase is compared after the next retry. That retry cancels the second
    // invitation and drops the QR image but creates nothing, so createInvitation stays at two.
    const auto shown = owner.model->phase();
    owner.model->setPresented(false);
    main.run([&] { return owner.model->retry(); });
    EXPECT_EQ(owner.model->phase(), shown);
    EXPECT_EQ(owner.model->qrImage(), nullptr);
    EXPECT_EQ(owner.logged.count("cancel:ok"), 2u);
    EXPECT_EQ(owner.logged.count("createInvitation"), 2u);
    // The pasteboard still holds the first link; emptying it makes any write by copyLink visible.
    desktop.pasteboard.reset();
    main.run([&] { return owner.model->copyLink(); });
    EXPECT_FALSE(desktop.pasteboard);
}

TEST_F(DevicePairingServiceTest, AFailedJoinRetriesFromThePasteStep) {
    prepareBoth();
    openInvitation();
    claimant.model->beginJoining();
    main.run([&] { return claimant.model->pasteJoinLink(); });
    ASSERT_TRUE(claimant.model->phase().is<Phase::JoinReady>());
    // The owner withdraws the invitation before the claim arrives.
    main.run([&] { return owner.model->cancel(); });
    main.run([&] { return claimant.model->join(); });
    ASSERT_TRUE(claimant.model->phase().is<Phase::Failed>());
    // Leaving its own group came first, and stays done.
    EXPECT_EQ(claimant.model->preparation(), Preparation{Preparation::Unlinked{}});

    // Retry goes back to the paste step and does not claim again, as the staged invitation has
    // been withdrawn; the old problem is cleared with it.
    main.run([&] { return claimant.model->retry(); });
    EXPECT_EQ(claimant.model->phase(), Phase{Phase::JoinInput{}});
    EXPECT_EQ(claimant.model->deviceProblem(), std::nullopt);
    EXPECT_TRUE(claimant.model->isJoining());
}

}  // namespace
}  // namespace vantely::testing
