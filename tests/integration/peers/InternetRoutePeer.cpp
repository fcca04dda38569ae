// One end of an internet connect plan, run as its own process inside a lab
// namespace, so its sockets, its DNS-SD daemon and its process-wide
// executors are that namespace's.
//
//   internet_route_peer MODE NAME=VALUE...
//
// Modes and their arguments (keys: hex of a raw P-256 scalar; public keys:
// hex of the uncompressed point; ids: UUID text):
//   guest-host   invitation=FILE key=HOSTKEY
//   paired-dial  key=CONTROLLERKEY id=CONTROLLERID group=GROUPID host=HOSTID hostKey=HOSTKEY ROADS
//   guest-dial   invitation=FILE key=GUESTKEY id=GUESTID ROADS
// ROADS, each optional:
//   relay=IPV4:PORT  the relay route's tunnel comes out there (relay=fail:
//                    it fails at once, and so does the allocation unless
//                    an offer is given; absent: it never comes up)
//   carriage=relay   the tunnel reports that it runs over the relay
//   offer=IPV4:PORT  the allocation offers that candidate, signed with the
//                    host's key (a dialling mode is then given the host's
//                    private key as hostKey); absent: no allocation comes
//   local=yes        the local network is raced too
// The invitation file holds the signed invitation's JSON. A host prints
// "ready PORT" once it listens and "binding HEX" per guest, then echoes. A
// dialling end prints "path KIND" for every road it is told of, "binding
// HEX" once the host is proven (or "error CASE"), then sends each line of
// standard input and prints its echo; at the end of its input it closes
// the connection and prints one "span TRANSPORT END" per route attempt
// recorded, then "done".

#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Routes/InternetPeerNetworking.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "tests/Platform/Crypto/Hex.hpp"
#include "tests/integration/peers/PeerProgram.hpp"
#include "tests/VantelyAccessClient/Routes/InternetRouteTesting.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using runtime::testing::TestLoop;

using namespace peer_program;

void waitForEndOfInput() {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

void guestHost(const Arguments& arguments) {
    TestLoop loop;
    auto invitation = readInvitation(arguments.text("invitation"));
    auto key = arguments.key("key");
    auto request = TemporaryHostRouteRequest::make(
        invitation, PairingSigner::local(invitation.payload.host, key),
        [](GatewayByteStream stream, TemporaryGatewayPeerIdentity guest) -> awaitable<void> {
            say("binding " + hexEncode(guest.channelBinding));
            co_await testing::echo(std::move(stream));
        });
    auto identity = [tls = PeerTLSIdentity(key)]() -> awaitable<PeerTLSIdentity> { co_return tls; };
    auto preparation = TemporaryLANNetworking::prepareHost(std::move(request), testing::hostPorts, identity, false,
                                                           [] { return true; }, nullptr);
    loop.run(preparation.route.start());
    say("ready " + std::to_string(preparation.listener->boundPort().value_or(0)));
    waitForEndOfInput();
    preparation.route.closeAdmission();
}

/// The roads of a dialling mode, as its arguments set them up.
struct Roads {
    std::optional<std::string> relay;
    bool reportsRelayCarriage = false;
    std::optional<DirectRouteCandidate> offer;
    bool local = false;

    explicit Roads(const Arguments& arguments)
        : relay(arguments.optional("relay")),
          reportsRelayCarriage(arguments.optional("carriage") == "relay"),
          local(arguments.optional("local") == "yes") {
        if (auto offered = arguments.optional("offer")) {
            auto endpoint = endpointOf(*offered);
            offer = DirectRouteCandidate{endpoint.host, endpoint.port};
        }
    }

    /// The relay routes, the offer signed by `host` (with its private key).
    testing::StandInRelayRoutes relayRoutes(std::optional<testing::TestDevice> host) const {
        return testing::StandInRelayRoutes([*this, host](testing::StandInRelayRoute& route) {
            if (relay == "fail") {
                route.failStart(std::make_exception_ptr(PeerTLSFailure(PeerTLSError::unavailable)));
                if (!offer) route.failAllocation(std::make_exception_ptr(PeerTLSFailure(PeerTLSError::unavailable)));
            } else if (relay)
                route.answerStart(endpointOf(*relay));
            if (reportsRelayCarriage) route.reportPath(PeerCarriagePath{PeerCarriagePath::Relay{}});
            if (offer && host) route.answerAllocation(testing::allocationOffering(*host, route.request.route, {*offer}));
        });
    }
};

std::string kindOf(const InternetRouteSelection& selection) {
    static const char* const names[] = {"directTCP", "directInternet", "directUDP", "localNetwork", "relay"};
    return names[selection.value.index()];
}

/// Runs a prepared plan: start, echo the input lines, close, then the spans.
template <class Prepared>
void dial(TestLoop& loop, Prepared prepared, const testing::SpanLog& log) {
    try {
        auto host = loop.run(prepared.start());
        say("binding " + hexEncode(host.channelBinding));
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!testing::echoes(loop, prepared.stream, line)) {
                say("closed");
                break;
            }
            say("echo " + line);
        }
    } catch (const PeerTLSFailure& failure) {
        say("error " + std::string(caseName(failure.code())));
    } catch (const PairingFailure& failure) {
        say("error " + std::string(caseName(failure.code())));
    }
    prepared.stream.close();
    for (const auto& span : log.spans())
        say("span " + std::string(caseName(span.transport)) + " " + (span.end ? std::string(caseName(*span.end)) : "open"));
    say("done");
}

InternetRouteEnvironment environmentOf(const testing::StandInRelayRoutes& relays) {
    InternetRouteEnvironment environment(relays.factory());
    environment.now = [] { return testing::planNow; };
    // The product's one second to find, reach and prove a host on the local
    // network is too short for a lab run beside other sanitized tests; in
    // every road but the local one, that attempt is stood down when the
    // winner proves the host.
    environment.localNetworkLimit = std::chrono::seconds(30);
    return environment;
}

void pairedDial(const Arguments& arguments) {
    TestLoop loop;
    testing::SpanLog log;
    AccessDiagnostics::installSink(log.recorder());
    auto key = arguments.key("key");
    PairingDevice controller{arguments.id("id"), "iPad", PairingDevice::Kind::iPad, key.publicKey().uncompressed()};
    auto hostKey = arguments.key("hostKey");
    auto hostID = arguments.id("host");
    auto groupID = arguments.id("group");
    testing::TestDevice host{PairingDevice{hostID, "mac", PairingDevice::Kind::mac, hostKey.publicKey().uncompressed()},
                             hostKey};
    PairedLANPeerRequest request{
        groupID,
        hostID,
        host.device,
        controller,
        PairingSigner::local(controller, key),
        false,
        HostTLSChannelBinding::context(groupID, hostID, controller.id, HostAccessRealm::user),
        std::string(defaults::pairedApplicationProtocol),
        std::string(HostTLSChannelBinding::exporterLabel),
    };
    Roads roads(arguments);
    auto relays = roads.relayRoutes(host);
    testing::CountingRendezvous rendezvous;
    auto networking = InternetPeerNetworking::paired(
        rendezvous.transport(), true, roads.local, [](const auto& selection) { say("path " + kindOf(selection)); },
        [tls = PeerTLSIdentity(key)]() -> awaitable<PeerTLSIdentity> { co_return tls; }, environmentOf(relays));
    dial(loop, networking.prepare(request), log);
    AccessDiagnostics::installSink(nullptr);
}

void guestDial(const Arguments& arguments) {
    TestLoop loop;
    testing::SpanLog log;
    AccessDiagnostics::installSink(log.recorder());
    auto signedInvitation = readInvitation(arguments.text("invitation"));
    const auto& invitation = signedInvitation.payload;
    auto key = arguments.key("key");
    PairingDevice guest{arguments.id("id"), "iPhone", PairingDevice::Kind::iPhone, key.publicKey().uncompressed()};
    auto request = TemporaryGuestRouteRequest::make(signedInvitation, guest, PairingSigner::local(guest, key),
                                                    PeerTLSIdentity(key));
    std::optional<testing::TestDevice> host;
    if (auto hostKey = arguments.optional("hostKey"))
        host = testing::TestDevice{invitation.host, crypto::P256PrivateKey::fromRaw(testing::fromHex(*hostKey))};
    Roads roads(arguments);
    auto relays = roads.relayRoutes(host);
    testing::CountingRendezvous rendezvous;
    auto prepared = InternetPeerNetworking::guestRoutes(request, rendezvous.transport(), roads.local,
                                                        [](const auto& selection) { say("path " + kindOf(selection)); },
                                                        environmentOf(relays));
    dial(loop, std::move(prepared), log);
    AccessDiagnostics::installSink(nullptr);
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    return peer_program::runMode(argc, argv, "internet_route_peer",
                                 {
                                     {"guest-host", guestHost},
                                     {"paired-dial", pairedDial},
                                     {"guest-dial", guestDial},
                                 });
}
