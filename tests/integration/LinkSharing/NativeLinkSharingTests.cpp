// A temporary share with the program's own Screen Sharing server: the
// runtime reaches Xvnc on 127.0.0.1:5900 through the real qualified
// connector (the service checks, then the consent front), in a network
// namespace of the test process's own, and the front asks the prompt the
// test installs. The guest's road is the one it takes with any server that
// asks the local user.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnection.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsent.hpp"
#include "tests/integration/LinkSharing/LinkSharingTest.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/FreshProcessNetwork.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;

awaitable<bool> answer(std::shared_ptr<std::atomic<int>> asked, bool allow) {
    ++*asked;
    co_return allow;
}

/// The Xvnc suite's scene, made inside the test's own process and namespace.
class NativeShare : public testing::LinkSharingXvncTest {
public:
    NativeShare() { vncPort = NativeScreenSharingProbe::defaultPort; }
    void TestBody() override {}

    /// A guest connects and the local user answers `allow`.
    void guestAnsweredBy(bool allow) {
        SetUp();
        if (!IsSkipped() && !HasFatalFailure()) play(allow);
        TearDown();
    }

private:
    void play(bool allow) {
        auto asked = std::make_shared<std::atomic<int>>(0);
        auto consent = ScreenSharingConsent::install(
            {[asked, allow](ConsentRequest) { return answer(asked, allow); }, directory.file("passwd")});
        ASSERT_NO_FATAL_FAILURE(startSharingThrough(LoopbackRFBConnection::qualifiedConnector()));
        const std::optional<UUID> requestID = startShare();
        ASSERT_TRUE(requestID);
        const TemporaryGuestRoute route = prepareGuest(*requestID);
        GatewayByteStream session = connectGuest(route);
        if (allow) {
            EXPECT_EQ(testing::playGuestOpening(loop, session), Bytes(4, 0)) << "the local user accepted";
            testing::exchangeInitialisation(loop, session);
            ASSERT_TRUE(log->waitForShare("active"));
            testing::requestOnePixel(loop, session);
            loop.run(guest->closeConnection());
        } else {
            EXPECT_EQ(testing::playGuestOpening(loop, session), (Bytes{0, 0, 0, 1})) << "the local user refused";
        }
        ASSERT_TRUE(waitForRelease());
        if (allow) {
            log->expectRoad({"idle", "preparing", "inviting", "connecting", "waitingForConsent", "active", "idle"});
        } else {
            log->expectRoad({"idle", "preparing", "inviting", "connecting", "waitingForConsent", "idle"});
        }
        EXPECT_EQ(asked->load(), 1) << "the local user was asked once";
        EXPECT_TRUE(testing::eventually([&] { return testing::establishedTo(vncPort).empty(); }))
            << "no connection is left at Xvnc: " << testing::establishedTo(vncPort);
        EXPECT_EQ(serviceInspection(route.invitationID), "PairingError.expired") << "the invitation was withdrawn";
    }
};

TEST(NativeLinkSharing, AGuestTheLocalUserAllowsReachesXvncAndItsHangUpReleasesTheShare) {
    testing::inFreshProcessNetwork([] { NativeShare().guestAnsweredBy(true); });
}

TEST(NativeLinkSharing, AGuestTheLocalUserRefusesIsDeniedAndNothingReachesXvnc) {
    testing::inFreshProcessNetwork([] { NativeShare().guestAnsweredBy(false); });
}

}  // namespace
}  // namespace vantely
