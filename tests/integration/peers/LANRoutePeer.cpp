// One end of a local-network or direct internet route, run as its own
// process inside a lab namespace, so its sockets, its name lookups and its
// DNS-SD daemon are that namespace's.
//
//   lan_route_peer MODE NAME=VALUE...
//
// Modes and their arguments (keys: hex of a raw P-256 scalar; public keys:
// hex of the uncompressed point; ids: UUID text):
//   temporary-host   invitation=FILE key=HOSTKEY
//   temporary-guest  invitation=FILE key=GUESTKEY id=GUESTID [hello=anotherInvitation|otherKey]
//   paired-host      key=HOSTKEY id=HOSTID group=GROUPID controller=ID controllerKey=PUBLICKEY
//                    [port=PORT]  (a fixed port, published directly: no DNS-SD)
//   paired-dial      key=CONTROLLERKEY id=CONTROLLERID group=GROUPID host=HOSTID hostKey=PUBLICKEY
//                    [endpoint=IPV4:PORT]
//   direct-stage     key=CONTROLLERKEY id=CONTROLLERID group=GROUPID host=HOSTID hostKey=PUBLICKEY
//                    lease=LEASEID candidates=ADDRESS:PORT,...  (the host's offer: its
//                    presence lease, its candidates in dialling order)
// The invitation file holds the signed invitation's JSON. Each end prints
// one line per result: "ready" (a host is listening; a paired host adds its
// port), "binding HEX", "localHost IP", "error CASE", "closed", "echo TEXT".
// The direct stage also prints "dial ADDRESS PORT nat64|plain" per dial
// target, "span INDEX END" per candidate attempt, "selected ADDRESS PORT
// LEASE SEQUENCE" for the winner and, last, "budget N": the direct attempts
// still outstanding once the stage is closed.
// Dialling ends send each line of standard input and print its echo; every
// end stops at the end of standard input.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Crypto/Hashing.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "VantelyAccessClient/PeerTLS/PairedLANDial.hpp"
#include "VantelyAccessClient/PeerTLS/PeerLANService.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSClient.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSHello.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryLANNetworking.hpp"
#include "VantelyAccessClient/Routes/DirectRouteStage.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"
#include "tests/Platform/Crypto/Hex.hpp"
#include "tests/integration/peers/PeerProgram.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using runtime::testing::TestLoop;

constexpr PeerTLSListener::PortRange ports{49152, 65535};
using namespace peer_program;

/// The devices of a run are fixed by the test; only ids and keys vary.
PairingDevice deviceOf(const UUID& id, PairingDevice::Kind kind, Bytes publicKey) {
    return PairingDevice{id, std::string(caseName(kind)), kind, std::move(publicKey)};
}

std::function<awaitable<PeerTLSIdentity>()> identityOf(const crypto::P256PrivateKey& key) {
    return [tls = PeerTLSIdentity(key)]() -> awaitable<PeerTLSIdentity> { co_return tls; };
}

using testing::echo;

/// Sends each line of standard input and prints its echo, until the input or the stream ends.
void echoInputLines(TestLoop& loop, const GatewayByteStream& stream) {
    std::string line;
    while (std::getline(std::cin, line)) {
        try {
            loop.run(stream.sendChunk(bytesOf(line), GatewayWritePermit::unrestricted()));
            auto reply = loop.run(stream.receiveExactly(line.size()));
            say(reply == bytesOf(line) ? "echo " + line : "garbled");
        } catch (...) {
            say("closed");
            return;
        }
    }
}

void waitForEndOfInput() {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

template <class Action>
void reportingPeerTLSErrors(Action action) {
    try {
        action();
    } catch (const PeerTLSFailure& failure) {
        say("error " + std::string(caseName(failure.code())));
    }
}

void temporaryHost(const Arguments& arguments) {
    TestLoop loop;
    auto invitation = readInvitation(arguments.text("invitation"));
    auto key = arguments.key("key");
    auto request = TemporaryHostRouteRequest::make(
        invitation, PairingSigner::local(invitation.payload.host, key),
        [](GatewayByteStream stream, TemporaryGatewayPeerIdentity guest) -> awaitable<void> {
            say("binding " + hexEncode(guest.channelBinding));
            co_await echo(std::move(stream));
        });
    auto preparation = TemporaryLANNetworking::prepareHost(std::move(request), ports, identityOf(key), false,
                                                           [] { return true; }, [](const auto&) {});
    loop.run(preparation.route.start());
    say("ready");
    waitForEndOfInput();
    preparation.route.closeAdmission();
}

/// A guest with the right TLS identity whose hello does not fit: prints
/// "closed" when the host ends the connection without answering.
void rogueGuest(TestLoop& loop, const TemporaryInvitation& invitation, const PairingDevice& guest,
                const crypto::P256PrivateKey& key, const std::string& flaw) {
    auto hello = PeerTLSHello(PeerTLSHello::Purpose::temporaryGuest, invitation.id, invitation.host.id, guest);
    if (flaw == "anotherInvitation")
        hello.routeID = UUID::random();
    else if (flaw == "otherKey")
        hello.device.publicKey = crypto::P256PrivateKey::generate().publicKey().uncompressed();
    else
        throw std::invalid_argument("unknown hello flaw " + flaw);

    std::string protocol(TemporaryTLSChannelBinding::applicationProtocol);
    auto client = PeerTLSClient::create(
        PeerLANService::endpoint(invitation.id, true), protocol,
        [tls = PeerTLSIdentity(key), protocol, hostKey = invitation.host.publicKey]()
            -> awaitable<std::shared_ptr<net::TLSParameters>> {
            co_return PeerTLSOptions::parameters(tls, protocol, [hostKey](const Bytes& peer) { return peer == hostKey; });
        });
    auto connection = loop.run(client->connect());
    loop.run(hello.send(connection->gatewayStream()));
    bool ended = true;
    try {
        ended = !loop.run(client->stream().receiveChunk(1)).has_value();
    } catch (...) {
    }
    say(ended ? "closed" : "answered");
    client->stream().close();
}

void temporaryGuest(const Arguments& arguments) {
    TestLoop loop;
    auto signedInvitation = readInvitation(arguments.text("invitation"));
    const auto& invitation = signedInvitation.payload;
    auto key = arguments.key("key");
    auto guest = deviceOf(arguments.id("id"), PairingDevice::Kind::iPhone, key.publicKey().uncompressed());
    if (auto flaw = arguments.optional("hello")) return rogueGuest(loop, invitation, guest, key, *flaw);

    auto request = TemporaryGuestRouteRequest::make(signedInvitation, guest, PairingSigner::local(guest, key),
                                                    PeerTLSIdentity(key));
    auto route = TemporaryLANNetworking::prepareGuest(request);
    reportingPeerTLSErrors([&] {
        auto host = loop.run(route.start());
        say("binding " + hexEncode(host.channelBinding));
        echoInputLines(loop, route.stream);
    });
    route.stream.close();
}

void pairedHost(const Arguments& arguments) {
    TestLoop loop;
    auto key = arguments.key("key");
    auto hostID = arguments.id("id");
    auto groupID = arguments.id("group");
    auto controller = deviceOf(arguments.id("controller"), PairingDevice::Kind::iPad, arguments.hex("controllerKey"));
    std::string protocol(defaults::pairedApplicationProtocol);
    Bytes context = HostTLSChannelBinding::context(groupID, hostID, controller.id, HostAccessRealm::user);

    PeerTLSListener::Configuration configuration;
    configuration.ports = ports;
    configuration.applicationProtocol = protocol;
    configuration.service = PeerLANService::endpoint(hostID, false);
    if (arguments.optional("port")) {
        auto port = arguments.port("port");
        configuration.ports = {port, port};
        configuration.service = std::nullopt;
    }
    configuration.allowsDirectTCP = [] { return true; };
    configuration.parameters = [tls = PeerTLSIdentity(key), protocol,
                                controllerKey = controller.publicKey]() -> awaitable<std::shared_ptr<net::TLSParameters>> {
        co_return PeerTLSOptions::parameters(tls, protocol, [controllerKey](const Bytes& peer) { return peer == controllerKey; });
    };
    configuration.accept = [=](std::shared_ptr<PeerTLSConnection> connection) -> awaitable<void> {
        auto stream = connection->gatewayStream();
        auto reading = PeerTLSHello::receive(stream);
        PeerTLSHello hello = co_await std::move(reading);
        if (hello.purpose == PeerTLSHello::Purpose::temporaryGuest || hello.routeID != groupID ||
            hello.hostID != hostID || hello.device != controller) {
            say("error hello");
            co_return;
        }
        Bytes material = connection->exportKeyingMaterial(HostTLSChannelBinding::exporterLabel, context);
        say("binding " + hexEncode(crypto::sha256(material)));
        co_await echo(stream);
    };
    configuration.onClose = [] {};
    auto listener = PeerTLSListener::create(std::move(configuration));
    loop.run(listener->start());
    say("ready " + std::to_string(listener->boundPort().value_or(0)));
    waitForEndOfInput();
    listener->close();
}

/// The paired controller's request to the host the arguments name, signed
/// with `key`.
PairedLANPeerRequest pairedRequest(const Arguments& arguments, const crypto::P256PrivateKey& key,
                                   bool localHighPerformance) {
    auto controller = deviceOf(arguments.id("id"), PairingDevice::Kind::iPad, key.publicKey().uncompressed());
    auto hostID = arguments.id("host");
    auto groupID = arguments.id("group");
    return PairedLANPeerRequest{
        groupID,
        hostID,
        deviceOf(hostID, PairingDevice::Kind::mac, arguments.hex("hostKey")),
        controller,
        PairingSigner::local(controller, key),
        localHighPerformance,
        HostTLSChannelBinding::context(groupID, hostID, controller.id, HostAccessRealm::user),
        std::string(defaults::pairedApplicationProtocol),
        std::string(HostTLSChannelBinding::exporterLabel),
    };
}

void pairedDial(const Arguments& arguments) {
    TestLoop loop;
    auto key = arguments.key("key");
    auto request = pairedRequest(arguments, key, true);
    PairedLANDial::EndpointProvider endpoint = PairedLANDial::standardEndpoint;
    if (auto given = arguments.optional("endpoint"))
        endpoint = [fixed = endpointOf(*given)](PairedLANPeerRequest) -> awaitable<net::TransportEndpoint> {
            co_return fixed;
        };
    PairedLANDial::Dependencies dependencies{std::move(endpoint), identityOf(key), [] {},
                                             [](const net::TransportPath&) { return true; }};
    auto prepared = PairedLANDial::prepare(request, dependencies);
    reportingPeerTLSErrors([&] {
        auto host = loop.run(prepared.start());
        if (auto address = prepared.localHost()) say("localHost " + *address);
        say("binding " + hexEncode(host.channelBinding));
        echoInputLines(loop, prepared.stream);
    });
    prepared.stream.close();
}

/// "198.20.0.30:50000,198.20.0.31:50000" as candidates; an IPv6 address
/// stands before its last colon.
std::vector<DirectRouteCandidate> candidatesOf(const std::string& text) {
    std::vector<DirectRouteCandidate> candidates;
    std::istringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        auto endpoint = endpointOf(item);
        candidates.push_back({endpoint.host, endpoint.port});
    }
    return candidates;
}

/// The direct stage of a paired controller over the host's offer, with the
/// system's path policy and the process's budget: each candidate is a
/// paired dial pinned to the host's key, made to the dial target.
void directStage(const Arguments& arguments) {
    using Stage = DirectRouteStage<GatewayPeerIdentity>;
    TestLoop loop;
    auto key = arguments.key("key");
    auto request = pairedRequest(arguments, key, false);
    // The offer is fresh: the presence lease has ten minutes to run.
    DirectRouteResolution offer{HostPresence{{}, arguments.id("lease"), runtime::wallSeconds() + 600}, 1,
                                candidatesOf(arguments.text("candidates"))};
    auto budget = DirectAttemptBudget::shared();

    Stage::Dependencies dependencies;
    dependencies.resolve = [offer]() -> awaitable<DirectRouteResolution> { co_return offer; };
    dependencies.route = AccessRoute{AccessRoute::Paired{request.groupID, request.hostID}};
    dependencies.now = runtime::wallSeconds;
    dependencies.policy = DirectNetworkPolicy::system();
    dependencies.budget = budget;
    dependencies.record = [](const AccessDiagnosticEvent& event) {
        if (!event.routeAttempt || !event.routeAttempt->end || !event.routeAttempt->candidateIndex) return;
        say("span " + std::to_string(*event.routeAttempt->candidateIndex) + " " +
            std::string(caseName(*event.routeAttempt->end)));
    };
    dependencies.prepare = [request, identity = identityOf(key)](const DirectDial& dial) {
        say("dial " + dial.endpoint.host + " " + std::to_string(dial.endpoint.port) +
            (dial.usesNAT64 ? " nat64" : " plain"));
        PairedLANDial::Dependencies toTarget{
            [target = dial.endpoint](PairedLANPeerRequest) -> awaitable<net::TransportEndpoint> { co_return target; },
            identity, [] {}, dial.acceptsPath};
        auto prepared = PairedLANDial::prepare(request, toTarget);
        return Stage::Candidate{prepared.stream, prepared.start};
    };
    auto stage = Stage::create(std::move(dependencies));
    reportingPeerTLSErrors([&] {
        auto [host, selection] = loop.run(stage->start());
        const auto& evidence = std::get<InternetRouteSelection::DirectInternet>(selection.value).evidence;
        say("selected " + evidence.candidate.address + " " + std::to_string(evidence.candidate.port) + " " +
            evidence.hostLeaseID.uppercaseText() + " " + std::to_string(evidence.heartbeatSequence));
        say("binding " + hexEncode(host.channelBinding));
        echoInputLines(loop, stage->stream());
    });
    stage->close();
    say("budget " + std::to_string(budget->activeCount()));
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    return peer_program::runMode(argc, argv, "lan_route_peer",
                                 {
                                     {"temporary-host", temporaryHost},
                                     {"temporary-guest", temporaryGuest},
                                     {"paired-host", pairedHost},
                                     {"paired-dial", pairedDial},
                                     {"direct-stage", directStage},
                                 });
}
