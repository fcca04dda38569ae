// A temporary share driven through the link controller, end to end: the
// controller's snapshots follow the share from its start through a guest's
// consent and session to its release at the sharing service.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "tests/integration/LinkSharing/LinkSharingTest.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::LinkSharingTest;
using testing::LinkSharingXvncTest;

// Each step feeds the next: the ID from startShare yields the guest's route, and the route's
// invitation ID later shows at the service that the share is over. The second share at the end
// checks that the release left the controller ready for another.
TEST_F(LinkSharingXvncTest, AGuestGivenConsentReachesXvncAndItsHangUpReleasesTheShare) {
    ASSERT_NO_FATAL_FAILURE(startSharing());
    const std::optional<UUID> requestID = startShare();
    ASSERT_TRUE(requestID);
    const TemporaryGuestRoute route = prepareGuest(*requestID);
    GatewayByteStream session = connectGuest(route);
    EXPECT_EQ(testing::playGuestOpening(loop, session), Bytes(4, 0)) << "the local user accepted";
    testing::exchangeInitialisation(loop, session);

    // The snapshot may already have arrived during the initialisation; the log keeps what it has
    // read and searches on from its cursor, so it is still found. The matched name comes from the
    // variant's index, which lets std::get below take Active.
    const std::optional<LinkSnapshot> active = log->waitForShare("active");
    ASSERT_TRUE(active);
    const auto& admitted = std::get<TemporaryShareState::Active>(active->temporaryShare.value).session;
    EXPECT_EQ(admitted.requestID, *requestID);
    // Some time has passed since the two-hour expiry was set, so what is left lies at or just
    // under 7200 s. The lower bound allows for nearly ten seconds of delay: 3 s after admission,
    // 7197 s pass.
    const auto left = admitted.expiresAt - std::chrono::system_clock::now();
    EXPECT_GT(left, 7190s);
    EXPECT_LE(left, 7200s);
    testing::requestOnePixel(loop, session);

    loop.run(guest->closeConnection());
    ASSERT_TRUE(waitForRelease());
    // A name may be absent only if the log counted a skipped snapshot: a road with six of these
    // seven needs at least one. Each search resumes after the last match, so the closing idle has
    // to be a second one.
    log->expectRoad({"idle", "preparing", "inviting", "connecting", "waitingForConsent", "active", "idle"});
    EXPECT_EQ(serviceInspection(route.invitationID), "PairingError.expired") << "the invitation was withdrawn";
    EXPECT_EQ(loop.run(controller->invitationURL(*requestID)), std::nullopt);

    const std::optional<UUID> second = startShare();
    ASSERT_TRUE(second) << "a new share starts after the first";
    EXPECT_NE(*second, *requestID);
}

TEST_F(LinkSharingXvncTest, ARefusedGuestIsDeniedAndTheShareEnds) {
    ASSERT_NO_FATAL_FAILURE(startSharing({"--refuse"}));
    const std::optional<UUID> requestID = startShare();
    ASSERT_TRUE(requestID);
    const TemporaryGuestRoute route = prepareGuest(*requestID);
    GatewayByteStream session = connectGuest(route);
    // RFB's security result is a 32-bit big-endian number, 0 for success and 1 for failure. The
    // extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(testing::playGuestOpening(loop, session), (Bytes{0, 0, 0, 1})) << "the local user refused";
    EXPECT_EQ(consent->awaitLine("refused"), "refused");

    ASSERT_TRUE(waitForRelease());
    // Leaving out active forbids it: had the share got there, the search after waitingForConsent
    // would run to the end and fail.
    log->expectRoad({"idle", "preparing", "inviting", "connecting", "waitingForConsent", "idle"});
    EXPECT_EQ(testing::establishedTo(vncPort), "") << "nothing reached Xvnc";
    EXPECT_EQ(serviceInspection(route.invitationID), "PairingError.expired");
}

TEST_F(LinkSharingXvncTest, AStopWhileInvitingWithdrawsTheInvitationAndTheGuestCannotDial) {
    ASSERT_NO_FATAL_FAILURE(startSharing());
    const std::optional<UUID> requestID = startShare();
    ASSERT_TRUE(requestID);
    const TemporaryGuestRoute route = prepareGuest(*requestID);
    // This gives the later check its meaning: the same invitation is answered without an error
    // before the stop and as expired after it.
    EXPECT_EQ(serviceInspection(route.invitationID), "none") << "the invitation is out";

    loop.run(controller->stopTemporary());
    ASSERT_TRUE(waitForRelease());
    log->expectRoad({"idle", "preparing", "inviting", "idle"});
    EXPECT_EQ(serviceInspection(route.invitationID), "PairingError.expired");
    // The dial waits for a path until the handshake's 10 s run out, then
    // reports why it found none.
    try {
        connectGuest(route);
        ADD_FAILURE() << "the guest reached a stopped share";
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), boost::asio::error::connection_refused) << "nothing listens where the route was";
    }
    EXPECT_EQ(testing::establishedTo(consent->port()), "") << "no guest reached the consent server";
}

TEST_F(LinkSharingTest, UnqualifiedNetworkingLeavesTemporarySharingUnavailable) {
    ASSERT_NO_FATAL_FAILURE(
        startController(testing::loopbackScreenSharing(loop.executor(), testing::unusedLoopbackPort()), false));
    const LinkSnapshot before = loop.run(controller->snapshot());
    EXPECT_FALSE(before.capabilities().temporarySharing);
    EXPECT_EQ(before.capabilities().temporarySharingProblem, LinkProblem::remoteAccessUnavailable);

    loop.run(controller->startTemporary());
    const std::optional<LinkSnapshot> refused = log->waitFor(
        [](const LinkSnapshot& snapshot) { return snapshot.problem == LinkProblem::remoteAccessUnavailable; },
        "the start's problem");
    ASSERT_TRUE(refused);
    // A refused start must leave the share untouched; a preparing snapshot would be off this road
    // of one name.
    EXPECT_EQ(refused->temporaryShare, TemporaryShareState{});
    log->expectRoad({"idle"});
}

}  // namespace
}  // namespace vantely
