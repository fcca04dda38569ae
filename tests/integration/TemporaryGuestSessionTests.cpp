// A temporary share end to end on loopback: the guest's coordinator dials the
// host's local-network route (TLS 1.3), whose accepted guests the temporary
// guest gateway proves and bridges to the scripted consent server, which asks
// for the local user's consent and then splices the session to a real Xvnc.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantelyAccessClient/Gateway/GatewayFrames.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestCoordinator.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestGateway.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryLANNetworking.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/LocalNetwork/RecordedGuestEvents.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/integration/ConsentServer.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/support/XvncServer.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::asio::awaitable;
using testing::failureOf;
using Event = TemporaryGuestEvent;

// Drives a host and its guests from one test loop. The fixture puts an authority and a gateway in
// front of the consent server and Xvnc, opens a listening route that hands accepted streams to the
// gateway, and gives a coordinator that route's bound port to dial. The tests carry a share link
// through to VNC traffic and judge the outcome from two sides: the events the gateway reported and
// the established connections to the two servers. SetUp builds in dependency order, and TearDown
// ends the guest and the route before it drops the gateway and authority.
constexpr PeerTLSListener::PortRange guestPorts{49152, 65535};

class TemporaryGuestSession : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the loop, declared first, outlives the objects
    // below that were given its executor.
    runtime::testing::TestLoop loop;
    testing::TemporaryDirectory directory;
    std::uint16_t vncPort = testing::unusedLoopbackPort();
    std::optional<testing::XvncServer> vnc;
    std::optional<testing::ConsentServer> consent;
    testing::TestDevice host = testing::TestDevice::make("Sharing Mac");
    testing::RecordedGuestEvents recorded;
    std::shared_ptr<TemporaryShareAuthority> authority;
    std::shared_ptr<TemporaryGuestGateway> gateway;
    std::optional<TemporaryLANNetworking::HostPreparation> route;
    std::optional<TemporaryGuestCoordinator> coordinator;

    void SetUp() override {
        // A skip returns from SetUp at once, but TearDown still runs. The members built further
        // down are then empty, which is why TearDown tests the coordinator and the route before
        // using them.
        if (auto reason = testing::startXvnc(vnc, vncPort, directory)) GTEST_SKIP() << *reason;
        consent.emplace(directory, std::vector<std::string>{"--vnc", "127.0.0.1:" + std::to_string(vncPort)});

        // The authority, the gateway and the coordinator share this one clock, so they measure the
        // share's lifetime against the same time.
        const HostAccessClock clock = HostAccessClock::live();
        authority = loop.run(TemporaryShareAuthority::make(loop.executor(), UUID::random(), host.signer(), clock));
        gateway = std::make_shared<TemporaryGuestGateway>(
            authority, testing::loopbackScreenSharing(loop.executor(), consent->port()), clock, [] { return false; },
            recorded.handler());
        // The closure holds its own share of the gateway, so an accepted stream does not depend on
        // the fixture's pointer still being set.
        auto accept = [gateway = gateway](GatewayByteStream stream, TemporaryGatewayPeerIdentity identity) {
            return gateway->accept(std::move(stream), std::move(identity));
        };
        // The TLS identity comes from the same host key as the signer of the route request, so the
        // channel and the signed invitation belong to one device.
        route = TemporaryLANNetworking::prepareHost(
            TemporaryHostRouteRequest::make(authority->invitation(), host.signer(), accept), guestPorts,
            [tls = PeerTLSIdentity(host.key)]() -> awaitable<PeerTLSIdentity> { co_return tls; }, true,
            [] { return true; }, [](const std::shared_ptr<PeerTLSConnection>&) {});
        loop.run(route->route.start());
        // This has to follow the route's start: guestNetworking() reads the listener's bound port
        // at once, and that optional is dereferenced without a check.
        coordinator.emplace("Guest iPad", PairingDevice::Kind::iPad, guestNetworking(), clock, loop.executor());
    }

    void TearDown() override {
        if (coordinator) loop.run(coordinator->cancel());
        if (route) loop.run(route->route.stop());
        // The gateway reports to this recorder, so the fixture waits for a claim's end to be
        // recorded before it lets go of the gateway.
        recorded.waitForTheEndOfAClaim();
        gateway.reset();
        authority.reset();
    }

    net::HostPortEndpoint hostEndpoint() const { return {"127.0.0.1", *route->listener->boundPort()}; }
    TemporarySharingNetworking guestNetworking() const {
        // The endpoint is copied when the networking is made, so guest routes prepared through it
        // dial this host whatever the link says.
        return {true, nullptr, [endpoint = hostEndpoint()](const TemporaryGuestRouteRequest& request) {
                    return TemporaryLANNetworking::prepareGuest(request, endpoint);
                }};
    }

    /// The coordinator's whole way in: stage the share link, prepare, connect.
    GatewayByteStream connectGuest() {
        TemporarySharingLink link = loop.run(authority->activeLink());
        return connectGuest(link);
    }
    GatewayByteStream connectGuest(const TemporarySharingLink& link) {
        // Each step feeds the next: staging takes in the link, prepare looks it up by its
        // invitation ID, and connect repeats the three IDs of the route that prepare returned. The
        // link is a parameter so that a test can come back with one it has already used.
        loop.run(coordinator->stage(link.shareURL()));
        TemporaryGuestRoute guestRoute = loop.run(coordinator->prepare(link.invitationID()));
        return loop.run(coordinator->connect(guestRoute.id, guestRoute.invitationID, guestRoute.hostID));
    }

    /// Connections to the consent server and to Xvnc, as `ss` lists them.
    std::string nativeConnections() const {
        return testing::establishedTo(consent->port()) + testing::establishedTo(vncPort);
    }
};

TEST_F(TemporaryGuestSession, AGuestGivenConsentReachesXvncAndItsEndEndsTheShare) {
    TemporarySharingLink link = loop.run(authority->activeLink());
    GatewayByteStream guest = connectGuest(link);
    // The RFB security result is a four-byte number, and zero means success.
    EXPECT_EQ(testing::playGuestOpening(loop, guest), Bytes(4, 0)) << "the local user accepted";
    auto [width, height] = testing::exchangeInitialisation(loop, guest);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    // The reads of events 0 to 2 below need three recorded entries. The gateway may report the
    // connection a little after the guest has its first VNC answer, so the test waits here.
    recorded.waitFor(3, "the connected event");
    // A framebuffer answer has to cross the splice in both directions, which the opening messages
    // alone would not show for the running session.
    testing::requestOnePixel(loop, guest);
    EXPECT_EQ(consent->awaitLine("client-init"), "client-init 01");

    const std::vector<Event> reported = recorded.all();
    EXPECT_EQ(reported.at(0), Event{Event::Claimed{}});
    EXPECT_EQ(reported.at(1), Event{Event::WaitingForNativeConsent{}});
    auto connected = std::get_if<Event::Connected>(&reported.at(2).value);
    ASSERT_NE(connected, nullptr);
    // The share lasts 7200 seconds and part of that is gone once the guest is connected. The
    // ten-second window allows for setup: a connection made 4 seconds in reports about 7196 and
    // passes, while one reporting 7190 or less fails.
    EXPECT_GT(connected->remainingLifetime, 7190s);
    EXPECT_LE(connected->remainingLifetime, 7200s);

    loop.run(coordinator->closeConnection());
    recorded.waitFor(4, "the share's end");
    EXPECT_EQ(recorded.all().back(), Event{Event::Ended{}});
    EXPECT_FALSE(authority->gate()->isAdmitted());
    // The link that worked above is tried again from the start, so the refusal comes from the
    // share's end and not from a bad link.
    EXPECT_EQ(failureOf([&] { connectGuest(link); }), "GatewayError.closed") << "the share is over";
}

TEST_F(TemporaryGuestSession, ASecondGuestDuringTheSessionNeverReachesXvnc) {
    TemporarySharingLink link = loop.run(authority->activeLink());
    GatewayByteStream guest = connectGuest(link);
    EXPECT_EQ(testing::playGuestOpening(loop, guest), Bytes(4, 0));
    testing::exchangeInitialisation(loop, guest);
    recorded.waitFor(3, "the connected event");
    // Taken after the first guest is fully connected, so its own connections are already in the
    // list and a later difference would come from the second guest.
    const std::string before = nativeConnections();

    TemporaryGuestCoordinator second("Second iPad", PairingDevice::Kind::iPad, guestNetworking(),
                                     HostAccessClock::live(), loop.executor());
    loop.run(second.stage(link.shareURL()));
    TemporaryGuestRoute secondRoute = loop.run(second.prepare(link.invitationID()));
    // Staging and preparing stay outside failureOf, so a throw there fails the test. The refusal
    // has to come from connect itself.
    EXPECT_EQ(failureOf([&] { loop.run(second.connect(secondRoute.id, secondRoute.invitationID, secondRoute.hostID)); }),
              "GatewayError.closed");
    EXPECT_EQ(nativeConnections(), before) << "no new connection to the consent server or Xvnc";
    EXPECT_EQ(recorded.all().size(), 3u);
    // The first guest must still get a picture after the second was turned away.
    testing::requestOnePixel(loop, guest);
}

TEST_F(TemporaryGuestSession, ABadProofOverAValidChannelNeverReachesXvnc) {
    TemporarySharingLink link = loop.run(authority->activeLink());
    auto guestDevice = testing::TestDevice::make("Guest Phone", PairingDevice::Kind::iPhone);
    PeerTLSIdentity guestTLS(guestDevice.key);
    // The route is used directly here, without the coordinator, so that the test can alter the
    // proof. The TLS identity and the signer share one key, which keeps the channel itself valid.
    PreparedTemporaryGuestRoute guestRoute = TemporaryLANNetworking::prepareGuest(
        TemporaryGuestRouteRequest::make(link.invitation(), guestDevice.device, guestDevice.signer(), guestTLS),
        hostEndpoint());
    TemporaryGatewayPeerIdentity hostIdentity = loop.run(guestRoute.start());
    // The host speaks first. The proof is computed from its offer and from the binding of this
    // very channel, so it cannot be prepared before both are known.
    TemporaryGuestOffer offer = loop.run(receiveFramedJSON<TemporaryGuestOffer>(guestRoute.stream));
    TemporaryGuestProof proof = link.proof(offer, guestDevice.device, hostIdentity.channelBinding,
                                           HostAccessClock::live().read().wholeSeconds());
    // One bit is flipped before the proof is signed. The device signature therefore covers the
    // altered proof and still holds, which leaves the authenticator as the one wrong part.
    proof.authenticator[0] ^= 1;
    loop.run(sendFramedJSON(guestDevice.sign(proof), guestRoute.stream));
    EXPECT_EQ(failureOf([&] { loop.run(guestRoute.stream.receiveExactly(1)); }), "GatewayError.closed")
        << "the host hung up";
    guestRoute.stream.close();

    EXPECT_EQ(nativeConnections(), "") << "nothing reached the consent server or Xvnc";
    EXPECT_TRUE(recorded.all().empty());
    // In contrast to a finished session, a failed proof does not use up the share, so the gate
    // goes on admitting.
    EXPECT_TRUE(authority->gate()->isAdmitted()) << "the share stays open for the invited guest";
}

}  // namespace
}  // namespace vantely
