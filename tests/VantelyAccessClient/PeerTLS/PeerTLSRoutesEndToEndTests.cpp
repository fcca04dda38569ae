#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "Platform/Crypto/Hashing.hpp"
#include "VantelyAccessClient/PeerTLS/PairedLANDial.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSClient.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSHello.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryLANNetworking.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"

// The local-network routes over real TLS channels on loopback: a temporary
// host's listener with its guests, and a paired controller's dial to a
// listener that reads its hello.

namespace vantely {
namespace {

using runtime::asio::awaitable;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using testing::failureOf;
using testing::TestDevice;
using testing::TestInvitation;

// The range a host may listen in; the port it really took comes from boundPort().
constexpr PeerTLSListener::PortRange testPorts{49152, 65535};
const std::string userProtocol = "vantely-link-user/1";

/// A device with its signing key and the TLS identity made from it.
struct Peer {
    TestDevice device;
    PeerTLSIdentity tls;

    static Peer make(std::string name, PairingDevice::Kind kind = PairingDevice::Kind::mac) {
        auto device = TestDevice::make(std::move(name), kind);
        // The TLS identity is made from the device's own key, so the key shown in the handshake
        // equals the device's public key. It has to be built before the return statement moves
        // `device` away.
        PeerTLSIdentity tls(device.key);
        return {std::move(device), std::move(tls)};
    }
    std::function<awaitable<PeerTLSIdentity>()> identityProvider() const {
        // The lambda owns a copy of the identity, so a provider may outlive its Peer. The
        // coroutine reads that copy from the lambda, which must therefore live until the coroutine
        // ends.
        return [tls = tls]() -> awaitable<PeerTLSIdentity> { co_return tls; };
    }
};

using testing::echo;

/// Whether the stream answers `text` with the same bytes.
bool echoes(TestLoop& loop, const GatewayByteStream& stream, const std::string& text) {
    // An exception counts as no echo, so a caller gets false for a closed stream as well as for
    // wrong bytes.
    try {
        loop.run(stream.sendChunk(bytesOf(text), GatewayWritePermit::unrestricted()));
        // The reply may arrive in pieces, so exactly the length sent is collected before
        // comparing: "before" waits for 6 bytes.
        auto reply = loop.run(stream.receiveExactly(text.size()));
        return reply == bytesOf(text);
    } catch (...) {
        return false;
    }
}

/// Whether the stream ends (or fails) instead of answering.
bool endsUnanswered(TestLoop& loop, const GatewayByteStream& stream) {
    try {
        // An empty result is the end of the stream and gives true, and so does an exception; a
        // byte that arrives gives false. Tests can thus expect a refusal without fixing how the
        // connection was torn down.
        return !loop.run(stream.receiveChunk(1)).has_value();
    } catch (...) {
        return true;
    }
}

// Temporary guest routes.

/// A started host route for one invitation whose sessions echo, recording
/// every proven guest.
TemporaryGuestRouteRequest guestRequest(const TestInvitation& share, const Peer& guest) {
    // The signer and the TLS identity come from the same device key, so the request itself has no
    // identity mismatch.
    return TemporaryGuestRouteRequest::make(share.signedInvitation, guest.device.device, guest.device.signer(),
                                            guest.tls);
}

// The host end of one temporary share. The route's callbacks write `admitted` and `observed` while
// a test reads them, hence the mutex and the atomic. Those callbacks hold `this`, so the object
// must not go away under a running session. prepare() or start() has to come before endpoint() and
// guestRoute(), which use the preparation unchecked.
struct GuestHost {
    TestInvitation share;
    // Takes the share's own host device, since a route whose signer or TLS key is another device's
    // does not start. `share` must stay declared above it, because members are initialised in
    // declaration order.
    Peer host = Peer{share.host, PeerTLSIdentity(share.host.key)};
    std::mutex mutex;
    std::vector<TemporaryGatewayPeerIdentity> admitted;
    // Counts the connections the route reports to its observer. A connection refused for its hello
    // is not among them.
    std::atomic<int> observed{0};
    std::optional<TemporaryLANNetworking::HostPreparation> preparation;

    TemporaryHostRouteRequest request(PairingSigner signer) {
        return TemporaryHostRouteRequest::make(
            share.signedInvitation, std::move(signer),
            [this](GatewayByteStream stream, TemporaryGatewayPeerIdentity identity) -> awaitable<void> {
                {
                    // The lock ends with this block, before the echo is awaited. Held across the
                    // wait, it would block admittedGuest() for the whole session, and the
                    // coroutine might resume on a thread that does not own the mutex.
                    std::lock_guard lock(mutex);
                    admitted.push_back(std::move(identity));
                }
                co_await echo(std::move(stream));
            });
    }

    // Signer and TLS identity are separate arguments so that a test can make one of them a
    // stranger's; start() passes the matching pair.
    void prepare(PairingSigner signer, std::function<awaitable<PeerTLSIdentity>()> identity) {
        preparation = TemporaryLANNetworking::prepareHost(request(std::move(signer)), testPorts, std::move(identity),
                                                          true, [] { return true; },
                                                          [this](const std::shared_ptr<PeerTLSConnection>&) { ++observed; });
    }
    void start(TestLoop& loop) {
        prepare(share.host.signer(), host.identityProvider());
        loop.run(preparation->route.start());
    }
    // Needs a bound listener, so it is usable after start() and no longer after a stop, when the
    // port is gone.
    net::HostPortEndpoint endpoint() const { return {"127.0.0.1", *preparation->listener->boundPort()}; }
    /// A route of `guest`, invited by this host's share, to this host.
    PreparedTemporaryGuestRoute guestRoute(const Peer& guest) const {
        return TemporaryLANNetworking::prepareGuest(guestRequest(share, guest), endpoint());
    }

    std::optional<TemporaryGatewayPeerIdentity> admittedGuest(const UUID& id) {
        // Returns a copy made under the lock, because another guest's arrival may move the
        // vector's elements. The result is empty when no guest with this id was admitted.
        std::lock_guard lock(mutex);
        for (const auto& identity : admitted)
            if (identity.device.id == id) return identity;
        return std::nullopt;
    }

    ~GuestHost() {
        // Closing admission also ends live sessions, whose handler uses this object. A host that
        // was never prepared has nothing to close.
        if (preparation) preparation->route.closeAdmission();
    }
};

TEST(TemporaryLANRoutesEndToEnd, HostAndGuestProveEachOtherWithTheSameBinding) {
    TestLoop loop;
    GuestHost host;
    host.start(loop);
    EXPECT_EQ(caseName(host.preparation->route.route), "localNetwork");

    std::vector<Peer> guests{Peer::make("Guest iPhone", PairingDevice::Kind::iPhone),
                             Peer::make("Guest iPad", PairingDevice::Kind::iPad)};
    std::vector<PreparedTemporaryGuestRoute> routes;
    std::vector<TemporaryGatewayPeerIdentity> identities;
    for (const auto& guest : guests) {
        routes.push_back(host.guestRoute(guest));
        // Both guests are connected before the first echo is tried, and their routes stay in the
        // vector, so the host serves them side by side.
        identities.push_back(loop.run(routes.back().start()));
    }
    for (std::size_t i = 0; i < guests.size(); ++i) {
        const auto& identity = identities[i];
        EXPECT_EQ(identity.invitationID, host.share.invitation().id);
        EXPECT_EQ(identity.hostID, host.share.host.device.id);
        EXPECT_EQ(identity.device, host.share.host.device);
        EXPECT_EQ(identity.channelBinding.size(), 32u);
        // The echo has to come before the lookup below. The host records the guest and then starts
        // to echo, so an answer shows that the entry is already there.
        EXPECT_TRUE(echoes(loop, routes[i].stream, "guest " + std::to_string(i)));

        auto admitted = host.admittedGuest(guests[i].device.device.id);
        ASSERT_TRUE(admitted) << i;
        EXPECT_EQ(admitted->device, guests[i].device.device);
        EXPECT_EQ(admitted->invitationID, identity.invitationID);
        EXPECT_EQ(admitted->hostID, identity.hostID);
        EXPECT_EQ(admitted->channelBinding, identity.channelBinding) << "both ends export the same bytes";
    }
    EXPECT_NE(identities[0].channelBinding, identities[1].channelBinding) << "another guest, another binding";
    EXPECT_EQ(host.observed, 2);
}

// Builds the hello a rogue sends from the real share and the rogue's own device. Each row spoils
// one field, the invitation, the host, the purpose or the device key, and keeps the others right,
// so that field alone must be enough for a refusal.
struct RogueHello {
    const char* name;
    std::function<PeerTLSHello(const TestInvitation&, const PairingDevice& guest)> hello;

    friend void PrintTo(const RogueHello& c, std::ostream* out) { *out << c.name; }
};

class GuestHostClosesOnly : public ::testing::TestWithParam<RogueHello> {};

TEST_P(GuestHostClosesOnly, TheConnectionWhoseHelloDoesNotFit) {
    TestLoop loop;
    GuestHost host;
    host.start(loop);
    auto guest = Peer::make("Guest", PairingDevice::Kind::iPhone);
    auto route = host.guestRoute(guest);
    loop.run(route.start());
    // The same stream is tried before and after the rogue's attempt, so a host that dropped its
    // other sessions along with the rogue would fail the second echo.
    ASSERT_TRUE(echoes(loop, route.stream, "before"));

    // The rogue is a guest with the right TLS identity that says the wrong thing.
    auto rogue = Peer::make("Rogue", PairingDevice::Kind::iPhone);
    auto hostKey = host.share.host.device.publicKey;
    // prepareGuest() leaves no place to choose the hello, so the rogue uses a bare client. It
    // offers its own key and pins the host's real one, which leaves the hello as the thing that
    // does not fit.
    auto client = PeerTLSClient::create(
        host.endpoint(), std::string(TemporaryTLSChannelBinding::applicationProtocol),
        [rogue, hostKey]() -> awaitable<std::shared_ptr<net::TLSParameters>> {
            co_return PeerTLSOptions::parameters(rogue.tls, std::string(TemporaryTLSChannelBinding::applicationProtocol),
                                                 [hostKey](const Bytes& key) { return key == hostKey; });
        });
    auto connection = loop.run(client->connect());
    // The hello is sent by hand as the first data on the new connection.
    loop.run(GetParam().hello(host.share, rogue.device.device).send(connection->gatewayStream()));
    EXPECT_TRUE(endsUnanswered(loop, client->stream()));

    EXPECT_TRUE(echoes(loop, route.stream, "after")) << "the proven guest stays connected";
    // The session handler stores each guest it is given, so a missing id means that it never ran
    // for the rogue.
    EXPECT_FALSE(host.admittedGuest(rogue.device.device.id));
    EXPECT_EQ(host.observed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Hellos, GuestHostClosesOnly,
    ::testing::Values(
        RogueHello{"anotherInvitation",
                   [](const TestInvitation& share, const PairingDevice& guest) {
                       return PeerTLSHello(PeerTLSHello::Purpose::temporaryGuest, UUID::random(),
                                           share.host.device.id, guest);
                   }},
        RogueHello{"anotherHost",
                   [](const TestInvitation& share, const PairingDevice& guest) {
                       return PeerTLSHello(PeerTLSHello::Purpose::temporaryGuest, share.invitation().id,
                                           UUID::random(), guest);
                   }},
        RogueHello{"pairedPurpose",
                   [](const TestInvitation& share, const PairingDevice& guest) {
                       return PeerTLSHello(PeerTLSHello::Purpose::pairedUser, share.invitation().id,
                                           share.host.device.id, guest);
                   }},
        RogueHello{"deviceKeyOtherThanTheTLSKey",
                   [](const TestInvitation& share, const PairingDevice& guest) {
                       // Id and name remain the rogue's and just the public key changes. The host
                       // can notice this by comparing the hello with the key used in the
                       // handshake.
                       auto impostor = guest;
                       impostor.publicKey = TestDevice::make("Other").device.publicKey;
                       return PeerTLSHello(PeerTLSHello::Purpose::temporaryGuest, share.invitation().id,
                                           share.host.device.id, impostor);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TemporaryLANRoutesEndToEnd, ClosingAdmissionEndsALiveSession) {
    TestLoop loop;
    GuestHost host;
    host.start(loop);
    auto guest = Peer::make("Guest", PairingDevice::Kind::iPhone);
    auto route = host.guestRoute(guest);
    loop.run(route.start());
    // Proves the session works first; otherwise a stream that was never set up would pass the
    // check below.
    ASSERT_TRUE(echoes(loop, route.stream, "live"));
    host.preparation->route.closeAdmission();
    EXPECT_TRUE(endsUnanswered(loop, route.stream));
}

TEST(TemporaryLANRoutesEndToEnd, StopReportsACompleteCleanup) {
    TestLoop loop;
    GuestHost host;
    host.start(loop);
    // Where the host listened: a stopped listener has no port left to tell.
    const net::HostPortEndpoint listened = host.endpoint();
    EXPECT_EQ(loop.run(host.preparation->route.stop()), TemporarySharingCleanup::complete);
    auto guest = Peer::make("Guest", PairingDevice::Kind::iPhone);
    auto route = TemporaryLANNetworking::prepareGuest(guestRequest(host.share, guest), listened);
    // Any error will do here, as the way a connection to an abandoned port fails is not what the
    // test is about.
    EXPECT_NE(failureOf([&] { loop.run(route.start()); }), "none");
}

TEST(TemporaryLANRoutesEndToEnd, AHostWhoseSignerOrTLSKeyIsNotTheInvitationsCannotStart) {
    TestLoop loop;
    auto stranger = Peer::make("Stranger Mac");
    // The first pass pairs a stranger's signer with the right TLS key, the second the right signer
    // with a stranger's key. Both must give the same error, so neither check can stand in for the
    // other. Each pass has its own host, as a preparation belongs to one signer and identity.
    for (bool signerIsStranger : {true, false}) {
        GuestHost host;
        if (signerIsStranger)
            host.prepare(stranger.device.signer(), host.host.identityProvider());
        else
            host.prepare(host.share.host.signer(), stranger.identityProvider());
        EXPECT_EQ(failureOf([&] { loop.run(host.preparation->route.start()); }), "PeerTLSError.authenticationFailed")
            << signerIsStranger;
    }
}

TEST(TemporaryLANRoutesEndToEnd, AGuestRefusesAHostWithAnotherKey) {
    TestLoop loop;
    GuestHost impostor;
    // The impostor runs a valid share of its own; the guest holds another invitation.
    impostor.start(loop);
    // The guest's request is made from this invitation, whose host has a different key, while the
    // address it dials is the impostor's.
    TestInvitation genuine;
    auto guest = Peer::make("Guest", PairingDevice::Kind::iPhone);
    auto route = TemporaryLANNetworking::prepareGuest(guestRequest(genuine, guest), impostor.endpoint());
    EXPECT_NE(failureOf([&] { loop.run(route.start()); }), "none");
    EXPECT_EQ(failureOf([&] { loop.run(route.stream.receive(1)); }), "PeerTLSError.closed");
    // The impostor's observer was not called, so no guest was proven to it.
    EXPECT_EQ(impostor.observed, 0);
}

// Paired dial.

/// A listener standing in for a paired host: it admits one controller key,
/// reads the hello, exports the keying material and then echoes.
struct PairedHost {
    // The device a controller's request names, whichever TLS identity start() presents.
    Peer host = Peer::make("Host Mac");
    std::mutex mutex;
    std::optional<PeerTLSHello> hello;
    Bytes exported;
    std::shared_ptr<PeerTLSListener> listener;

    // `controllerKey` is the one key the listener admits. `exporterContext` must be the one in the
    // controller's request, or the two ends export different bytes. `presenting` replaces the TLS
    // identity alone and may be null, which means the host's own; the controller goes on expecting
    // `host`.
    void start(TestLoop& loop, Bytes controllerKey, Bytes exporterContext, const Peer* presenting = nullptr) {
        const Peer& identity = presenting ? *presenting : host;
        PeerTLSListener::Configuration configuration;
        configuration.ports = testPorts;
        configuration.applicationProtocol = userProtocol;
        configuration.loopbackOnly = true;
        configuration.allowsDirectTCP = [] { return true; };
        // The lambda takes copies because the listener may ask for parameters after start() has
        // returned and its arguments are gone.
        configuration.parameters = [tls = identity.tls, controllerKey]() -> awaitable<std::shared_ptr<net::TLSParameters>> {
            co_return PeerTLSOptions::parameters(tls, userProtocol, [controllerKey](const Bytes& key) { return key == controllerKey; });
        };
        configuration.accept = [this, exporterContext](std::shared_ptr<PeerTLSConnection> connection) -> awaitable<void> {
            auto stream = connection->gatewayStream();
            auto reading = PeerTLSHello::receive(stream);
            // The hello is read before anything else on the stream. If echoing began first, the
            // hello would be sent back to the controller as data.
            PeerTLSHello received = co_await std::move(reading);
            // A TLS exporter gives both ends equal bytes when label and context agree, which lets
            // a test check the controller's binding against the host's own export.
            Bytes material = connection->exportKeyingMaterial(HostTLSChannelBinding::exporterLabel, exporterContext);
            {
                // Both values are stored under one lock, so a reader that finds a hello also finds
                // its export. The block ends before the echo so that the lock is not held while
                // the session waits.
                std::lock_guard lock(mutex);
                hello = received;
                exported = material;
            }
            co_await echo(stream);
        };
        configuration.onClose = [] {};
        listener = PeerTLSListener::create(std::move(configuration));
        loop.run(listener->start());
    }
    net::HostPortEndpoint endpoint() const { return {"127.0.0.1", *listener->boundPort()}; }
    std::optional<PeerTLSHello> receivedHello() {
        std::lock_guard lock(mutex);
        return hello;
    }
    ~PairedHost() {
        // Tests may destroy a host that was never started, which has no listener.
        if (listener) listener->close();
    }
};

struct PairedController {
    Peer controller = Peer::make("Controller iPad", PairingDevice::Kind::iPad);
    std::atomic<int> closes{0};

    PairedLANPeerRequest request(const PairedHost& host, bool localHighPerformance) const {
        // The fresh group id goes into the request and into its exporter context, so the two agree
        // and a second request gets another context. The host needs that same context for its own
        // export.
        UUID groupID = UUID::random();
        return PairedLANPeerRequest{
            groupID,
            host.host.device.device.id,
            host.host.device.device,
            controller.device.device,
            controller.device.signer(),
            localHighPerformance,
            HostTLSChannelBinding::context(groupID, host.host.device.device.id, controller.device.device.id,
                                           HostAccessRealm::user),
            userProtocol,
            std::string(HostTLSChannelBinding::exporterLabel),
        };
    }

    PreparedPairedLANConnection prepare(const PairedLANPeerRequest& request, net::TransportEndpoint endpoint) {
        // The given endpoint takes the place of a lookup, and the path check admits every path, so
        // a refusal in these tests has another cause. The close callback holds `this`, so the
        // controller has to outlive the connection.
        PairedLANDial::Dependencies dependencies{
            [endpoint](PairedLANPeerRequest) -> awaitable<net::TransportEndpoint> { co_return endpoint; },
            controller.identityProvider(), [this] { ++closes; }, [](const net::TransportPath&) { return true; }};
        return PairedLANDial::networking(true, std::move(dependencies)).prepare(request);
    }
};

TEST(PairedLANDialEndToEnd, ProvesTheHostIntroducesTheControllerAndBindsTheChannel) {
    TestLoop loop;
    PairedHost host;
    PairedController controller;
    // Built before the host starts, because the host needs the request's exporter context. This
    // works since the request names the host's device and not its port.
    auto request = controller.request(host, false);
    host.start(loop, controller.controller.device.device.publicKey, request.exporterContext);
    auto prepared = controller.prepare(request, host.endpoint());
    GatewayPeerIdentity identity = loop.run(prepared.start());

    EXPECT_EQ(identity.groupID, request.groupID);
    EXPECT_EQ(identity.hostID, request.hostID);
    EXPECT_EQ(identity.deviceID, host.host.device.device.id);
    EXPECT_EQ(identity.publicKey, host.host.device.device.publicKey);
    EXPECT_FALSE(identity.localHighPerformance);
    // An answered echo means the host has stored the hello and the export, as it does so before
    // echoing. The reads that follow therefore need no wait.
    EXPECT_TRUE(echoes(loop, prepared.stream, "paired"));
    auto hello = host.receivedHello();
    ASSERT_TRUE(hello);
    EXPECT_EQ(*hello, PeerTLSHello(PeerTLSHello::Purpose::pairedUser, request.groupID, request.hostID,
                                   controller.controller.device.device));
    Bytes exported;
    {
        std::lock_guard lock(host.mutex);
        exported = host.exported;
    }
    // The binding is the SHA-256 digest of the exported bytes. Hashing what the host exported must
    // give the controller's value, which shows that both ends hold the same channel.
    EXPECT_EQ(identity.channelBinding, crypto::sha256(exported));
    EXPECT_NE(identity.channelBinding, exported);
    EXPECT_FALSE(prepared.localHost()) << "recorded only for high-performance dials";

    // The client's limits, now that it has a connection.
    EXPECT_EQ(failureOf([&] { loop.run(prepared.stream.receive(0)); }), "GatewayError.adapterViolation");
    EXPECT_EQ(failureOf([&] { loop.run(prepared.stream.receive(65537)); }), "GatewayError.adapterViolation");
    EXPECT_EQ(failureOf([&] { loop.run(prepared.stream.send({}, GatewayWritePermit::unrestricted())); }),
              "GatewayError.adapterViolation");
    EXPECT_EQ(failureOf([&] { loop.run(prepared.stream.send(Bytes(65537, 1), GatewayWritePermit::unrestricted())); }),
              "GatewayError.adapterViolation");
    EXPECT_TRUE(prepared.stream.connectionPath());
    EXPECT_EQ(controller.closes, 0);

    // A deadline already past ends the connection.
    prepared.stream.setAuthorizationDeadline(runtime::ContinuousClock::now() - std::chrono::seconds(1));
    EXPECT_TRUE(endsUnanswered(loop, prepared.stream));
    // The passed deadline has already ended the connection, so this is a second close; the count
    // of 1 shows that the callback does not run again.
    prepared.stream.close();
    EXPECT_EQ(controller.closes, 1);
}

TEST(PairedLANDialEndToEnd, AHighPerformanceDialOffTheLocalNetworkFailsAndRecordsNoHost) {
    TestLoop loop;
    PairedHost host;
    PairedController controller;
    auto request = controller.request(host, true);
    host.start(loop, controller.controller.device.device.publicKey, request.exporterContext);
    // The path check that prepare() passes admits loopback, so the refusal below does not come
    // from it but from the request's high-performance flag.
    auto prepared = controller.prepare(request, host.endpoint());
    // Loopback is no Wi-Fi or Ethernet path.
    EXPECT_EQ(failureOf([&] { loop.run(prepared.start()); }), "PeerTLSError.unavailable");
    EXPECT_FALSE(prepared.localHost());
    EXPECT_EQ(controller.closes, 1);
    // The dial gave up before it introduced the controller, so the host read no hello.
    EXPECT_FALSE(host.receivedHello());
}

TEST(PairedLANDialEndToEnd, AHostPresentingAnotherKeyIsRefused) {
    TestLoop loop;
    PairedHost host;
    PairedController controller;
    auto impostor = Peer::make("Impostor Mac");
    auto request = controller.request(host, false);
    // The impostor's key is used in TLS alone. The request was made for `host`, so the key
    // presented is not the one the controller expects.
    host.start(loop, controller.controller.device.device.publicKey, request.exporterContext, &impostor);
    auto prepared = controller.prepare(request, host.endpoint());
    EXPECT_NE(failureOf([&] { loop.run(prepared.start()); }), "none");
    EXPECT_EQ(controller.closes, 1);
    // The controller does not introduce itself to a host that failed to prove its key.
    EXPECT_FALSE(host.receivedHello());
}

TEST(PeerTLSClientEndToEnd, ASecondConnectFailsAndClosesTheFirst) {
    TestLoop loop;
    PairedHost host;
    PairedController controller;
    auto request = controller.request(host, false);
    host.start(loop, controller.controller.device.device.publicKey, request.exporterContext);
    std::atomic<int> closes{0};
    // The client is built directly, without PairedLANDial, so the test can call connect() twice on
    // the same object.
    auto client = PeerTLSClient::create(
        [endpoint = host.endpoint()]() -> awaitable<net::TransportEndpoint> { co_return endpoint; }, userProtocol,
        [&closes] { ++closes; }, [](const net::TransportPath&) { return true; },
        [request, identity = controller.controller.identityProvider()] { return request.makeParameters(identity); });
    // The first connect runs as a task of its own, so the second call can meet it at any stage,
    // from not yet dialling to already connected.
    auto first = runtime::spawn(loop.executor(), [client] { return client->connect(); });
    EXPECT_EQ(failureOf([&] { loop.run(client->connect()); }), "PeerTLSError.closed");
    std::shared_ptr<PeerTLSConnection> connection;
    try {
        // The first connect may have succeeded before the second call closed it, or may fail
        // because of that call. Both are accepted, so the exception is dropped, and a connection
        // that was returned must be closed by now.
        connection = loop.wait(first);
    } catch (...) {
    }
    if (connection) {
        EXPECT_EQ(connection->phase(), PeerTLSConnection::Phase::closed);
    }
    // The two calls together close the client once, and no path is left to report.
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(client->connectionPath());
}

}  // namespace
}  // namespace vantely
