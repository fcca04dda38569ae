/*
 * Opens a benchmark host and brings it to the point where its controller can connect. open() makes
 * the keys, signs the invitation, fixes the deadline and runs start() against a time limit.
 * start() goes in a fixed order, as each step needs the one before: the bound port gives the
 * candidates for the link, and the link is stored only after the invitation is published and the
 * relay presence stands. stop() may come between any two steps, so the listener, relay scope,
 * mapping and link are each stored under the lock only while the host is open.
 */
#include <algorithm>
#include <exception>
#include <utility>

#include "Platform/Runtime/CancellationToken.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkFrame.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkInvitation.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkMappingFailure.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkTraversalConfiguration.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkDeadlineRace.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkHost.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/Transport/LocalCandidates.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace {

/// How long opening may take before the host is stopped.
constexpr std::chrono::seconds benchmarkHostOpeningLimit{30};

/// The listener's handler: a trial for every connection while the host exists.
runtime::asio::awaitable<void> benchmarkHostAccept(std::weak_ptr<NetworkBenchmarkHost> weak,
                                                   std::shared_ptr<PeerTLSConnection> connection) {
    // The strong reference lives in this coroutine's frame, so the host stays alive until its
    // trial on this connection has ended.
    auto host = weak.lock();
    if (!host) {
        connection->close();
        co_return;
    }
    auto serving = host->serve(std::move(connection));
    co_await std::move(serving);
}

/// A controller's stream carrier goes to the relay scope's tunnel it names.
runtime::asio::awaitable<void> benchmarkHostCarry(std::weak_ptr<NetworkBenchmarkHost> weak,
                                                  std::shared_ptr<PeerTLSConnection> connection) {
    std::shared_ptr<RelayHostScope> relay;
    // The host is held only long enough to copy the relay pointer; a carrier can run for long and
    // must not keep the host alive.
    if (auto host = weak.lock())
        relay = host->state().withLock(
            [](const NetworkBenchmarkHost::State& state) { return state.closed ? nullptr : state.relay; });
    // This also meets a carrier that arrives early, since the listener starts before start() has
    // stored a relay scope.
    if (!relay) throw PeerTLSFailure(PeerTLSError::closed);
    auto carrying = relay->acceptTCPCarrier(std::move(connection));
    co_await std::move(carrying);
}

// The relay scope asks for its route through a coroutine; here the answer is fixed for the life of
// the host.
runtime::asio::awaitable<AccessRoute> benchmarkHostRoute(AccessRoute route) { co_return route; }

runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>> benchmarkHostParameters(PeerTLSIdentity identity,
                                                                                      Bytes controllerKey) {
    // Keys are compared byte for byte, so the expected one must be in the form the TLS layer
    // reports. It comes from benchmarkHostDevice, which stores the uncompressed form.
    co_return PeerTLSOptions::parameters(identity, std::string(BenchmarkFrame::applicationProtocol),
                                         [controllerKey](const Bytes& key) { return key == controllerKey; });
}

PairingDevice benchmarkHostDevice(std::string name, const crypto::P256PrivateKey& key) {
    // Every call draws a new id, so a device must be made once and then passed around:
    // verifyAllocation compares the id as well as the key.
    return PairingDevice{UUID::random(), std::move(name), PairingDevice::Kind::mac, key.publicKey().uncompressed()};
}

}  // namespace

runtime::asio::awaitable<std::shared_ptr<NetworkBenchmarkHost>> NetworkBenchmarkHost::open(
    URL serviceURL, TransportTestPolicy testPolicy, Event event, Environment environment) {
    const bool allowLocalHTTP = serviceURL.scheme() == "http";
    RendezvousTransport transport = RendezvousTransport::fromBaseURL(serviceURL, allowLocalHTTP);
    transport.testPolicy = testPolicy;
    TemporarySharingTransport sharing =
        TemporarySharingTransport::live(serviceURL, allowLocalHTTP, environment.executor, environment.clock);

    const auto hostKey = crypto::P256PrivateKey::generateCompactRepresentable();
    const auto controllerKey = crypto::P256PrivateKey::generateCompactRepresentable();
    const PairingDevice hostDevice = benchmarkHostDevice("Network benchmark", hostKey);
    PairingSigner signer = PairingSigner::local(hostDevice, hostKey);
    // Read once, so that the signed lifetime is exactly the maximum and not a second off.
    const std::int64_t createdAt = environment.now();
    auto signing = signer.sign(TemporaryInvitation::make(UUID::random(), hostDevice, createdAt,
                                                         createdAt + TemporaryInvitation::maximumLifetimeSeconds));
    SignedPairing<TemporaryInvitation> invitation = co_await std::move(signing);
    PeerTLSIdentity identity(hostKey);

    // Router mappings only for the real service: the local test service runs over "ws".
    std::optional<TraversalMappingProvider> mappingProvider;
    if (transport.relayURL.scheme() == "wss") mappingProvider = TraversalMappingProvider::tcp();
    // The wall clock is read again because signing took time: created at 1000 with a lifetime of
    // 600, and signed by 1002, the invitation has 598 s left. Zero is the floor should the clock
    // have jumped past the expiry. The rest is then counted on the host's own clock, so later
    // changes of the wall clock do not move the deadline.
    const std::int64_t remaining = std::max<std::int64_t>(0, invitation.payload.expiresAt - environment.now());
    const runtime::ContinuousInstant deadline = environment.clock.now() + std::chrono::seconds(remaining);

    // The invitation is moved away here, so its expiry had to be read above. The controller
    // appears twice: as a device with the public key, for admission, and as the private key, which
    // only the link carries.
    auto host = create(Parts{
        .signer = std::move(signer),
        .identity = std::move(identity),
        .controller = benchmarkHostDevice("Benchmark controller", controllerKey),
        .controllerKey = controllerKey,
        .invitation = std::move(invitation),
        .sharing = std::move(sharing),
        .transport = std::move(transport),
        .event = std::move(event),
        .deadline = deadline,
        .udpWait = standardUDPWait,
        .mappingProvider = std::move(mappingProvider),
        .clock = environment.clock,
        .now = environment.now,
        .executor = environment.executor,
        .tunnelSnapshot = nullptr,
    });
    try {
        // start() runs on a bare `this`; the local `host` keeps the object alive until the race is
        // over.
        auto starting = raceWithDeadline<void>(
            environment.clock, benchmarkHostOpeningLimit, [host] { host->stop(); }, host->start());
        co_await std::move(starting);
    } catch (...) {
        // After a timeout the host may be stopped already, and then this call does nothing. For
        // any other failure it closes whatever start() had stored so far, and the caller still
        // gets the first error.
        host->stop();
        throw;
    }
    co_return host;
}

runtime::asio::awaitable<void> NetworkBenchmarkHost::start() {
    // Needs a host already owned by a shared_ptr, which create() ensures. The host owns the
    // listener and the relay scope, so a strong reference in their callbacks would form a cycle
    // and the destructor would never run.
    const std::weak_ptr<NetworkBenchmarkHost> weak = weak_from_this();
    PeerTLSListener::Configuration configuration;
    // The dynamic port range. Which port was taken is known only after the listener has started.
    configuration.ports = {49152, 65535};
    configuration.applicationProtocol = std::string(BenchmarkFrame::applicationProtocol);
    configuration.loopbackOnly = false;
    configuration.allowsDirectTCP = [directTCP = parts_.transport.testPolicy.directTCP] { return directTCP; };
    // Identity and key are captured as copies, so a handshake does not depend on the host still
    // being there.
    configuration.parameters = [identity = parts_.identity, key = parts_.controller.publicKey] {
        return benchmarkHostParameters(identity, key);
    };
    configuration.onClose = [] {};
    configuration.accept = [weak](std::shared_ptr<PeerTLSConnection> connection) {
        return benchmarkHostAccept(weak, std::move(connection));
    };
    configuration.clock = HostAccessClock::over(parts_.clock, [now = parts_.now] { return double(now()); });
    auto listener = PeerTLSListener::create(std::move(configuration));

    std::shared_ptr<PeerTLSListener> previous;
    // Stored before it starts listening, so that a stop() during the start finds the listener and
    // closes it. A replaced listener is closed after the lock is released.
    const bool listenerKept = state_.withLock([&](State& state) {
        if (state.closed) return false;
        previous = std::exchange(state.listener, listener);
        return true;
    });
    if (previous) previous->close();
    // stop() ran first and never saw this listener, so nobody else would close it.
    if (!listenerKept) {
        listener->close();
        throw NetworkBenchmarkFailure(NetworkBenchmarkError::cancelled);
    }
    // Set before the start, so that the very first connection already finds it.
    listener->setCarrier([weak](std::shared_ptr<PeerTLSConnection> connection) {
        return benchmarkHostCarry(weak, std::move(connection));
    });
    {
        // The block confines the cancellation hook to the start. From then on the listener's end
        // is up to stop().
        auto caller = co_await runtime::currentCancellation();
        auto stopping = caller.onCancel(listener->stop());
        auto listening = listener->start();
        co_await std::move(listening);
    }
    const std::optional<std::uint16_t> port = listener->boundPort();
    if (!port) throw NetworkBenchmarkFailure(NetworkBenchmarkError::unavailable);

    // The port must be known here, since every candidate pairs a local address with it. Beyond the
    // maximum, the candidates at the end of the list are dropped.
    std::vector<TraversalEndpoint> candidates = localInterfaceAddresses(*port, false);
    if (candidates.size() > BenchmarkInvitation::maximumLocalCandidates)
        candidates.resize(BenchmarkInvitation::maximumLocalCandidates);
    // The temporary invitation goes in with its own signature, and the host signs again over it,
    // the controller device and the candidates together.
    auto signing = parts_.signer.sign(BenchmarkInvitation{parts_.invitation, parts_.controller, std::move(candidates)});
    SignedPairing<BenchmarkInvitation> descriptor = co_await std::move(signing);
    NetworkBenchmarkLink link(std::move(descriptor), parts_.controllerKey);

    // Sent only once the listener is bound and the link is built. Any reply but Ok fails the
    // opening, and open() then stops the host.
    auto publishing = parts_.sharing.send(TemporarySharingCommand{TemporarySharingCommand::Publish{parts_.invitation}});
    const TemporarySharingReply reply = co_await std::move(publishing);
    if (!std::holds_alternative<TemporarySharingReply::Ok>(reply.value))
        throw NetworkBenchmarkFailure(NetworkBenchmarkError::unavailable);

    RendezvousTransport scopeTransport = parts_.transport;
    // Set on a copy, as the parts are constant. Each allocation gets its own configuration, since
    // one relay scope carries both relayed and traversal trials.
    scopeTransport.benchmarkConfiguration =
        [base = parts_.transport.traversalConfiguration](const RelayAllocation& allocation) {
            return relayConfiguration(base, allocation);
        };
    // Copied out before `scopeTransport` is moved into the scope's parts below.
    const TransportTestPolicy policy = scopeTransport.testPolicy;
    const AccessRoute route{AccessRoute::Temporary{parts_.invitation.payload.id, parts_.invitation.payload.host.id}};
    auto relay = RelayHostScope::create(RelayHostScope::Parts{
        .signer = parts_.signer,
        .transport = std::move(scopeTransport),
        .route = [route] { return benchmarkHostRoute(route); },
        .port = [weakListener = std::weak_ptr<PeerTLSListener>(listener)]() -> std::optional<std::uint16_t> {
            // Looked up on every request and without owning the listener; once that is gone, the
            // scope gets no port.
            auto strong = weakListener.lock();
            return strong ? strong->boundPort() : std::nullopt;
        },
        .verify = [controller = parts_.controller](
                      RelayAllocation allocation) { return verifyAllocation(controller, std::move(allocation)); },
        .onFailure =
            [weak] {
                // Holding the host here keeps it alive from the failure event through stop(),
                // which reports `stopped` itself.
                auto host = weak.lock();
                if (!host) return;
                host->emit(NetworkBenchmarkHostEvent::failed());
                host->stop();
            },
        .now = parts_.now,
        .availability = [](RelayHostAvailability) {},
        .tunnelObservation = nullptr,
        .pathObservation = [](const UUID&, const PeerCarriagePath&) {},
        .testPolicy = [policy] { return policy; },
    });
    // Stored before it is started, for the same reason as the listener: a stop() during the waits
    // below must be able to close it.
    const bool relayKept = state_.withLock([&](State& state) {
        if (state.closed) return false;
        state.relay = relay;
        return true;
    });
    if (!relayKept) {
        relay->close();
        throw NetworkBenchmarkFailure(NetworkBenchmarkError::cancelled);
    }
    {
        // A caller that gives up while the presence is pending closes the scope at once; the hook
        // ends with the block.
        auto caller = co_await runtime::currentCancellation();
        auto closing = caller.onCancel([relay] { relay->close(); });
        auto standing = relay->start();
        co_await std::move(standing);
        // The link goes out only once a relayed trial can find the host.
        auto present = relay->awaitPresence();
        co_await std::move(present);
    }

    // The last check for a stop() during the waits above. A refused link needs no closing, as it
    // is only a value, and stop() has already closed the rest.
    const bool linkKept = state_.withLock([&](State& state) {
        if (state.closed) return false;
        state.link = std::move(link);
        return true;
    });
    if (!linkKept) throw NetworkBenchmarkFailure(NetworkBenchmarkError::cancelled);

    // Until now open()'s time limit bounded the host; from here its deadline does. If stop() comes
    // first, registerTask cancels the task.
    registerTask(runtime::spawn(parts_.executor, watchExpiry(weak)));
    // A router mapping serves direct TCP alone, so a policy without it skips the mapping even
    // where a provider exists.
    if (parts_.mappingProvider && parts_.transport.testPolicy.directTCP) {
        // Written before the task is spawned; afterwards it could overwrite a result the task had
        // already recorded.
        state_.withLock([](State& state) {
            state.mappingDiagnostics = {.state = NetworkBenchmarkMappingDiagnostics::State::opening};
        });
        registerTask(runtime::spawn(parts_.executor, followMapping(weak, relay, *parts_.mappingProvider, *port)));
    }
    // Comes last, so that an owner who reacts to this event by asking for currentLink() finds the
    // link stored.
    emit(NetworkBenchmarkHostEvent::waiting());
}

runtime::asio::awaitable<void> NetworkBenchmarkHost::verifyAllocation(PairingDevice controller,
                                                                      RelayAllocation allocation) {
    const PairingDevice& device = allocation.request.payload.device;
    // The name is not compared with the controller's own, "Benchmark controller": a request
    // carries a path name in its place, such as that of the relay path, and any name that is no
    // path is refused.
    if (device.id != controller.id || device.publicKey != controller.publicKey ||
        !caseNamed<NetworkBenchmarkPath>(device.name))
        throw NetworkBenchmarkFailure(NetworkBenchmarkError::invalidLink);
    co_return;
}

TraversalConfiguration NetworkBenchmarkHost::relayConfiguration(TraversalConfiguration base,
                                                                const RelayAllocation& allocation) {
    const auto path = caseNamed<NetworkBenchmarkPath>(allocation.request.payload.device.name);
    // The fallback keeps this function total; verifyAllocation refuses such a name.
    return benchmarkConfiguration(std::move(base), path.value_or(NetworkBenchmarkPath::relay));
}

runtime::asio::awaitable<void> NetworkBenchmarkHost::followMapping(std::weak_ptr<NetworkBenchmarkHost> weak,
                                                                   std::shared_ptr<RelayHostScope> relay,
                                                                   TraversalMappingProvider provider,
                                                                   std::uint16_t port) {
    std::shared_ptr<TraversalMappingLease> lease;
    // The error is carried out of the handler, and the code below records it if the host still
    // exists and is open.
    std::exception_ptr failure;
    try {
        auto opening = provider.open(port);
        lease = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // On a stopped or vanished host the failure is dropped. Otherwise it only changes the
        // diagnostics: the host goes on without a mapping.
        if (auto host = weak.lock())
            host->state_.withLock([&](State& state) {
                if (!state.closed) state.mappingDiagnostics = mappingDiagnostics(failure);
            });
        co_return;
    }
    std::shared_ptr<TraversalMappingLease> replaced;
    // Stays false both when the host is gone and when it is closed. In either case stop() cannot
    // know of the lease, so it is closed here and not left open on the router.
    bool kept = false;
    if (auto host = weak.lock())
        kept = host->state_.withLock([&](State& state) {
            if (state.closed) return false;
            replaced = std::exchange(state.mapping, lease);
            state.mappingDiagnostics = {.state = NetworkBenchmarkMappingDiagnostics::State::waitingForMapping};
            return true;
        });
    if (replaced) replaced->close();
    if (!kept) {
        lease->close();
        co_return;
    }
    // Between updates the loop holds the lease and the relay scope but not the host. It ends when
    // the updates run out or when the host is found gone or closed.
    for (;;) {
        auto waiting = lease->updates.next();
        std::optional<TraversalMappingUpdate> update = co_await std::move(waiting);
        if (!update) co_return;
        std::vector<DirectRouteCandidate> explicitCandidates;
        // Only public endpoints become candidates; one in a private range, as behind a second
        // router, is left out. An update with none left is still passed on, with an empty list and
        // its mapped ports.
        for (const auto& endpoint : update->endpoints) {
            DirectRouteCandidate candidate{endpoint.address, endpoint.port};
            if (candidate.isPublic()) explicitCandidates.push_back(std::move(candidate));
        }
        relay->updatePublication(std::move(explicitCandidates), update->mappedTCPPorts);
        auto host = weak.lock();
        if (!host) co_return;
        // Host state first, then the scope's own lock.
        const bool open = host->state_.withLock([&](State& state) {
            if (state.closed) return false;
            // Read back after updatePublication, so that the record reflects this update.
            state.mappingDiagnostics = relay->mappingDiagnostics();
            return true;
        });
        if (!open) co_return;
    }
}

}  // namespace vantely
