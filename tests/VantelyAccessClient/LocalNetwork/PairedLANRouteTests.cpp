// The paired local-network route end to end over real TLS 1.3 on loopback:
// the iPad dials the host, which admits it to the gateway; the gateway
// challenges it and relays its session to the Screen Sharing server. Peers
// whose hello does not fit are closed before the gateway sees them.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSClient.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSHello.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "tests/VantelyAccessClient/LocalNetwork/PairedLANTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;

// Adds a client that stops at the TLS layer, so that a test can choose the hello itself, and a
// probe for the host closing the stream.
class PairedLANRoute : public testing::PairedLANRouteTest {
protected:
    /// A TLS client with the iPad's identity that pins the host, not yet connected.
    std::shared_ptr<PeerTLSClient> rawClient() {
        auto hostKey = group.administrator.device.publicKey;
        return PeerTLSClient::create(endpoint(), std::string(defaults::pairedApplicationProtocol),
                                     [tls = controllerTLS(), hostKey]() -> awaitable<std::shared_ptr<net::TLSParameters>> {
                                         // The pin accepts one key, the administrator's, which is
                                         // the key the fixture's host listens with.
                                         co_return PeerTLSOptions::parameters(
                                             tls, std::string(defaults::pairedApplicationProtocol),
                                             [hostKey](const Bytes& key) { return key == hostKey; });
                                     });
    }

    /// Whether the stream ends (or fails) instead of carrying a byte.
    bool ends(const GatewayByteStream& stream) {
        // An empty result is the stream's end and an exception a broken connection. Both count as
        // closed, because which of them the client sees is not what these tests are about.
        try {
            return !run(stream.receiveChunk(1)).has_value();
        } catch (...) {
            return true;
        }
    }
};

TEST_F(PairedLANRoute, TheIPadProvesItselfAndItsSessionReachesTheScreenSharingServer) {
    auto server = readyServerWithBanner();
    // The dial is spawned, not run to its end, because it needs the other side: serveNext() must
    // take the peer and set the gateway to work before the connect can finish.
    auto connecting = runtime::spawn(loop.executor(), client().connect(group.groupID(), group.hostID));
    IncomingGatewayPeer admitted = serveNext();
    GatewayByteStream stream = loop.wait(connecting);

    EXPECT_EQ(admitted.identity.groupID, group.groupID());
    EXPECT_EQ(admitted.identity.hostID, group.hostID);
    EXPECT_EQ(admitted.identity.deviceID, controller.device.id);
    EXPECT_EQ(admitted.identity.publicKey, controller.device.publicKey);
    EXPECT_EQ(admitted.identity.channelBinding.size(), 32u);
    EXPECT_FALSE(admitted.identity.localHighPerformance);
    EXPECT_EQ(*connections, 1);

    // The banner shows that bytes flow from the server to the iPad. The next steps check the
    // opposite direction and then the first one again; "client init" and "framebuffer" are both 11
    // bytes long, hence the counts.
    EXPECT_EQ(run(stream.receiveExactly(banner.size())), bytesOf(banner));
    run(stream.sendChunk(bytesOf("client init"), GatewayWritePermit::unrestricted()));
    EXPECT_EQ(run(gatewayStreamOver(server).receiveExactly(11)), bytesOf("client init"));
    run(server->send(bytesOf("framebuffer")));
    EXPECT_EQ(run(stream.receiveExactly(11)), bytesOf("framebuffer"));
    stream.close();
}

// The hello is built by a function because the group and the controller belong to the fixture,
// which does not exist yet when the table of cases is set up.
struct RogueHello {
    const char* name;
    std::function<PeerTLSHello(const GroupBuilder&, const PairingDevice& controller)> hello;

    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
    // object's raw bytes.
    friend void PrintTo(const RogueHello& c, std::ostream* out) { *out << c.name; }
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class PairedLANHostCloses : public PairedLANRoute, public ::testing::WithParamInterface<RogueHello> {};

TEST_P(PairedLANHostCloses, AMembersConnectionWhoseHelloDoesNotFit) {
    auto rogue = rawClient();
    // TLS itself succeeds, since the raw client uses the iPad's genuine key and pins the right
    // host. What the host turns down afterwards is therefore the hello.
    auto connection = run(rogue->connect());
    run(GetParam().hello(group, controller.device).send(connection->gatewayStream()));
    EXPECT_TRUE(ends(rogue->stream()));
    EXPECT_EQ(*connections, 0);

    // The refused one never reached the inbox: the next peer is the genuine dial.
    readyServerWithBanner();
    auto connecting = runtime::spawn(loop.executor(), client().connect(group.groupID(), group.hostID));
    EXPECT_EQ(serveNext().identity.deviceID, controller.device.id);
    loop.wait(connecting).close();
    EXPECT_EQ(*connections, 1);
}

using Purpose = PeerTLSHello::Purpose;

// Each case departs in one respect from the hello that would fit: purpose pairedUser, the group's
// own ID, its host ID and the controller's device. A new case should keep to that, or it no longer
// shows which check closed the connection. The names become part of the test names, so they must
// be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Hellos, PairedLANHostCloses,
    ::testing::Values(
        RogueHello{"temporaryGuestPurpose",
                   [](const GroupBuilder& group, const PairingDevice& controller) {
                       return PeerTLSHello(Purpose::temporaryGuest, group.groupID(), group.hostID, controller);
                   }},
        RogueHello{"anotherGroup",
                   [](const GroupBuilder& group, const PairingDevice& controller) {
                       return PeerTLSHello(Purpose::pairedUser, UUID::random(), group.hostID, controller);
                   }},
        RogueHello{"anotherHost",
                   [](const GroupBuilder& group, const PairingDevice& controller) {
                       return PeerTLSHello(Purpose::pairedUser, group.groupID(), UUID::random(), controller);
                   }},
        RogueHello{"aMemberWhoseKeyIsNotTheTLSKey",
                   [](const GroupBuilder& group, const PairingDevice&) {
                       // The administrator is a genuine member, but the channel was opened with
                       // the controller's key, so the hello and the TLS peer disagree.
                       return PeerTLSHello(Purpose::pairedUser, group.groupID(), group.hostID,
                                           group.administrator.device);
                   }},
        RogueHello{"highPerformanceOffTheLocalNetwork",
                   [](const GroupBuilder& group, const PairingDevice& controller) {
                       return PeerTLSHello(Purpose::pairedLocalHighPerformance, group.groupID(), group.hostID,
                                           controller);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PairedLANRoute, AStrangersTLSKeyEndsTheChannel) {
    auto stranger = TestDevice::make("Stranger", PairingDevice::Kind::iPad);
    auto hostKey = group.administrator.device.publicKey;
    // The stranger pins the correct host key, so its own side has no reason to break off; the
    // refusal has to come from the host.
    auto client = PeerTLSClient::create(
        endpoint(), std::string(defaults::pairedApplicationProtocol),
        [tls = PeerTLSIdentity(stranger.key), hostKey]() -> awaitable<std::shared_ptr<net::TLSParameters>> {
            co_return PeerTLSOptions::parameters(tls, std::string(defaults::pairedApplicationProtocol),
                                                 [hostKey](const Bytes& key) { return key == hostKey; });
        });
    // TLS 1.3 lets the client finish first; the host's refusal ends the channel after.
    bool refused = testing::failureOf([&] { run(client->connect()); }) != "none" || ends(client->stream());
    EXPECT_TRUE(refused);
    EXPECT_EQ(*connections, 0);
}

TEST_F(PairedLANRoute, ClosingTheListenerEndsAWaitingNextWithNothing) {
    // loop.wait rethrows a task's failure, so this also requires that closing shows up as an empty
    // result and not as an exception.
    auto waiting = runtime::spawn(loop.executor(), paired.listener->next());
    paired.listener->close();
    EXPECT_FALSE(loop.wait(waiting));
}

}  // namespace
}  // namespace vantely
