// A routed host listener, or a controller that connects to one, run as its
// own process inside a lab namespace. The host must run as `vantely-link` in
// a folder beside (a hard link of) `vantely-link-mapping`, as the program is
// installed, so the mapping service it starts admits it:
//
//   vantely-link host end=FILE group=FILE
//   vantely-link controller endpoint=ADDRESS:PORT end=FILE
//   vantely-link share invitation=FILE
//   vantely-link stranger end=FILE routes=COUNT
//
// The host is the worker of the end's Mac, enrolled as the owner of the
// group (a group bundle in the second file): it stores that identity and
// bundle in this user's keychain as the application does when paired, then
// keeps the worker's listener as the worker makes it (its route catalog and
// its mapping client), which admits the group's controllers. It prints
// "ready PORT" once the routing started, "routing STATUS
// [ADDRESS:PORT/FAMILY]..." for every routing update handed to it
// (candidates in their order), "snapshot JSON" for every revision of its
// catalog and "accepted" for each peer it admits, held until the peer
// leaves. On the input line "stop" it stops the routed listener and prints
// "stopped"; at the end of its input it closes it.
//
// The share is the application's temporary host route, made as the
// application makes it (its route catalog, its mapping client and this
// user's device identity, created when none is stored): it writes the
// signed invitation of a new share to FILE and prints "invitation"; on the
// input line "start" (once the share is published) it starts the route,
// then prints as the host does; "stop" prints "stopped CLEANUP".
//
// The controller opens one peer TLS connection to the endpoint as a paired
// user of the end's route and prints "connected" once it has said hello; it
// holds it until its input ends.
//
// The stranger opens COUNT relay routes at once as the end's device to the
// end's peer on the end's route, and makes nothing of them: it prints
// "tunnel" for each route that carries and "refused" for each that never
// does, and holds them until its input ends.
//
// FILE is a relay scope lab end: each end acts as its device, with its key,
// and pins the key of the device at the other end. Every failure prints
// "failed WHAT".

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessClient/Pairing/DeviceIdentityItem.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSClient.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSHello.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryHostRouteRequest.hpp"
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoute.hpp"
#include "VantelyAccessClient/Routes/DirectNetworkPolicy.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"
#include "VantelyLinkPlatform/Connectivity/DeviceIdentityStore.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalog.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkListenerConfiguration.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteCatalog.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingServiceClient.hpp"
#include "VantelyLinkPlatform/Connectivity/RoutedNetworking.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "tests/integration/LabEndFile.hpp"
#include "tests/integration/PairedHostEnrolment.hpp"
#include "tests/integration/RelayScopeLabEnd.hpp"
#include "tests/integration/peers/PeerProgram.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using namespace peer_program;

/// The listener keeps an admitted connection this long at most: the pinned key is all its authorisation.
constexpr auto hostPeerConnectionLimit = std::chrono::seconds(2 * longestWaitSeconds);

/// TLS parameters of `key`'s identity that admit only the peer whose key is `peerKey`.
std::function<awaitable<std::shared_ptr<net::TLSParameters>>()> hostPeerParameters(const crypto::P256PrivateKey& key,
                                                                                   Bytes peerKey) {
    return [tls = PeerTLSIdentity(key), peerKey]() -> awaitable<std::shared_ptr<net::TLSParameters>> {
        co_return PeerTLSOptions::parameters(tls, std::string(defaults::pairedApplicationProtocol),
                                             [peerKey](const Bytes& peer) { return peer == peerKey; });
    };
}

/// "routing STATUS ADDRESS:PORT/FAMILY...".
std::string hostPeerRoutingLine(const ListenerRoutingState& state) {
    std::string line = "routing " + std::string(caseName(state.status));
    for (const auto& candidate : state.candidates)
        line += " " + candidate.endpoint.address.value_or("-") + ":" + std::to_string(candidate.endpoint.port) + "/" +
                std::string(caseName(candidate.listener.family));
    return line;
}

/// The routing updates of `adapter`, printed once handed on.
void hostPeerPrintRoutes(ListenerMappingAdapter& adapter) {
    adapter.replaceRoutes = [apply = std::move(adapter.replaceRoutes)](const ListenerRouteUpdate& update) {
        apply(update);
        say(hostPeerRoutingLine(update.state));
    };
}

/// Prints the catalog's snapshot at each of its revisions until cancelled.
awaitable<void> hostPeerFollowCatalog(std::shared_ptr<LinkConnectivityCatalog> catalog,
                                      std::shared_ptr<LinkDiagnosticsJournal> journal) {
    auto revisions = catalog->revisions();
    for (;;) {
        auto next = revisions.next();
        if (!co_await std::move(next)) co_return;
        const auto snapshot = catalog->snapshot();
        say("snapshot " + coding::canonicalJSON(snapshot));
        if (journal) journal->recordNetwork(snapshot);
    }
}

/// With journal=FOLDER, the process's diagnostic events (and the host's
/// connectivity) go to a journal of `role` there, as the program's do.
std::shared_ptr<LinkDiagnosticsJournal> hostPeerJournal(const Arguments& arguments, DiagnosticsJournalRole role) {
    const auto folder = arguments.optional("journal");
    if (!folder) return nullptr;
    auto journal = LinkDiagnosticsJournal::create(role, *folder);
    journal->attachAccessDiagnostics();
    return journal;
}

/// Everything the journal admitted is written before the process ends.
void hostPeerFlush(const std::shared_ptr<LinkDiagnosticsJournal>& journal) {
    if (journal) testing::awaitOn(traversalExecutor(), journal->flush());
}

/// Holds an admitted peer's stream, and so its connection, until the peer leaves.
awaitable<void> hostPeerHold(IncomingGatewayPeer peer) {
    peer.stream.setAuthorizationDeadline(runtime::ContinuousClock::now() + hostPeerConnectionLimit);
    for (;;) {
        auto receiving = peer.stream.receiveChunk(GatewayByteStream::maximumChunkLength);
        if (!co_await std::move(receiving)) co_return;
    }
}

/// The peers held so far; cancelled together when the admission ends.
struct HostPeerHolders {
    std::vector<runtime::Task<>> tasks;
    ~HostPeerHolders() {
        for (const auto& task : tasks) task.cancel();
    }
};

/// Prints "accepted" for every peer the listener admits, and holds it.
awaitable<void> hostPeerAdmit(PreparedAfterLoginListener listener) {
    const auto executor = co_await runtime::asio::this_coro::executor;
    HostPeerHolders holders;
    for (;;) {
        auto waiting = listener.next();
        auto peer = co_await std::move(waiting);
        if (!peer) co_return;
        say("accepted");
        holders.tasks.push_back(runtime::spawn(executor, hostPeerHold(std::move(*peer))));
    }
}

void runHost(const Arguments& arguments) {
    const auto end = testing::readLabEnd<testing::RelayScopeLabEnd>(arguments.text("end"));
    const auto items = testing::userKeychainOf(files::UserEnvironment::ofProcess());
    testing::enrolPairedHost(items, DeviceIdentity{end.device.id, crypto::P256PrivateKey::fromRaw(end.key)},
                             testing::readLabEnd<GroupBundle>(arguments.text("group")));
    const auto executor = traversalExecutor();
    const auto journal = hostPeerJournal(arguments, DiagnosticsJournalRole::worker);
    auto& routes = ListenerRouteCatalog::afterLogin();
    auto following = runtime::spawn(executor, hostPeerFollowCatalog(routes.connectivity(), journal));

    std::function<std::vector<MappingDemandSpec>()> boundSockets;
    auto networking = routed(
        true, MappingServiceClient::worker(),
        [sources = LinkListenerConfiguration::afterLoginSources(items), &boundSockets](ListenerPortPolicy policy) {
            auto made = LinkListenerConfiguration::makeAfterLoginListener(policy, sources);
            hostPeerPrintRoutes(made.second);
            boundSockets = made.second.boundSockets;
            return made;
        });
    auto listener = networking.prepare();
    auto starting = listener.start();
    testing::awaitOn(executor, std::move(starting));
    auto admitting = runtime::spawn(executor, hostPeerAdmit(listener));
    const auto sockets = boundSockets();
    say("ready " + std::to_string(sockets.empty() ? 0 : sockets.front().port));

    for (std::string line; std::getline(std::cin, line);) {
        if (line != "stop") continue;
        auto stopping = listener.stop();
        testing::awaitOn(executor, std::move(stopping));
        say("stopped");
    }
    listener.close();
    admitting.cancel();
    following.cancel();
    hostPeerFlush(journal);
    say("done");
}

/// A new share of this user's device, signed, written to `path`.
SignedPairing<TemporaryInvitation> hostPeerShare(DeviceIdentityStore& identities, const PairingSigner& signer,
                                                 const std::string& path) {
    const auto executor = traversalExecutor();
    auto loading = identities.loadOrCreate();
    const auto identity = testing::awaitOn(executor, std::move(loading));
    const PairingDevice device{identity.id, "Mac", PairingDevice::Kind::mac, identity.publicKey};
    const auto now = runtime::wallSeconds();
    auto signing = signer.sign(
        TemporaryInvitation::make(UUID::random(), device, now, now + TemporaryInvitation::maximumLifetimeSeconds));
    auto invitation = testing::awaitOn(executor, std::move(signing));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << coding::canonicalJSON(invitation);
    return invitation;
}

void runShare(const Arguments& arguments) {
    const auto executor = traversalExecutor();
    auto identities = DeviceIdentityStore::live();
    const auto signer = identities->signer("Mac", false);
    auto invitation = hostPeerShare(*identities, signer, arguments.text("invitation"));
    say("invitation");
    std::string line;
    while (line != "start")
        if (!std::getline(std::cin, line)) return;

    auto following =
        runtime::spawn(executor, hostPeerFollowCatalog(ListenerRouteCatalog::shared().connectivity(), nullptr));
    auto request = TemporaryHostRouteRequest::make(
        std::move(invitation), signer, [](GatewayByteStream, TemporaryGatewayPeerIdentity) -> awaitable<void> {
            say("guest");
            co_return;
        });
    std::function<std::vector<MappingDemandSpec>()> boundSockets;
    auto networking = routed(
        true, MappingServiceClient::app(),
        [&identities, &boundSockets](const TemporaryHostRouteRequest& made, ListenerPortPolicy policy) {
            auto route = LinkListenerConfiguration::makeTemporaryHostRoute(made, policy, identities);
            hostPeerPrintRoutes(route.second);
            boundSockets = route.second.boundSockets;
            return route;
        },
        &LinkListenerConfiguration::prepareGuest);
    auto route = networking.prepareHost(request);
    auto starting = route.start();
    testing::awaitOn(executor, std::move(starting));
    const auto sockets = boundSockets();
    say("ready " + std::to_string(sockets.empty() ? 0 : sockets.front().port));

    while (std::getline(std::cin, line)) {
        if (line != "stop") continue;
        auto stopping = route.stop();
        say("stopped " + std::string(caseName(testing::awaitOn(executor, std::move(stopping)))));
    }
    route.closeAdmission();
    following.cancel();
    say("done");
}

void runController(const Arguments& arguments) {
    const auto end = testing::readLabEnd<testing::RelayScopeLabEnd>(arguments.text("end"));
    const auto journal = hostPeerJournal(arguments, DiagnosticsJournalRole::app);
    auto client =
        PeerTLSClient::create(net::TransportEndpoint{endpointOf(arguments.text("endpoint"))},
                              std::string(defaults::pairedApplicationProtocol),
                              hostPeerParameters(crypto::P256PrivateKey::fromRaw(end.key), end.peer.publicKey));
    auto connecting = client->connect();
    auto connection = testing::awaitOn(traversalExecutor(), std::move(connecting));
    const auto& route = std::get<AccessRoute::Paired>(end.route.value);
    auto greeting = PeerTLSHello(PeerTLSHello::Purpose::pairedUser, route.groupID, route.hostID, end.device)
                        .send(connection->gatewayStream());
    testing::awaitOn(traversalExecutor(), std::move(greeting));
    say("connected");
    for (std::string line; std::getline(std::cin, line);) {
    }
    client->shutdown();
    hostPeerFlush(journal);
    say("done");
}

/// One relay route of the end's device to the end's peer on the end's route:
/// "tunnel" once it carries, "refused" when it never does. The route is held
/// until cancelled.
awaitable<void> hostPeerStrangerRoute(testing::RelayScopeLabEnd end) {
    RelayControllerRouteRequest request{
        end.route,
        end.peer,
        PairingSigner::local(end.device, crypto::P256PrivateKey::fromRaw(end.key)),
        RendezvousTransport::fromBaseURL(*URL::parse("https://" + settings::processServiceSettings().serviceHost), false),
        runtime::wallSeconds(),
        nullptr,
        DirectNetworkPolicy{},
        nullptr,
        UUID::random()};
    auto route = ServiceRelayControllerRoute::create(std::move(request));
    try {
        auto starting = route->start(false);
        co_await std::move(starting);
    } catch (const std::exception&) {
        route->close();
        say("refused");
        co_return;
    }
    say("tunnel");
    try {
        auto holding = runtime::Clock::continuous().sleep(hostPeerConnectionLimit);
        co_await std::move(holding);
    } catch (...) {
        route->close();
        throw;
    }
    route->close();
}

void runStranger(const Arguments& arguments) {
    const auto end = testing::readLabEnd<testing::RelayScopeLabEnd>(arguments.text("end"));
    const auto count = std::stoul(arguments.text("routes"));
    if (count == 0 || count > 16) throw std::invalid_argument("routes is 1 to 16");
    std::vector<runtime::Task<>> routes;
    for (std::size_t index = 0; index < count; ++index)
        routes.push_back(runtime::spawn(traversalExecutor(), hostPeerStrangerRoute(end)));
    for (std::string line; std::getline(std::cin, line);) {
    }
    for (const auto& route : routes) route.cancel();
    say("done");
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    auto status = peer_program::runMode(
        argc, argv, "vantely-link",
        {{"host", runHost}, {"controller", runController}, {"share", runShare}, {"stranger", runStranger}});
    peer_program::endUnderBackgroundWork(status);
}
