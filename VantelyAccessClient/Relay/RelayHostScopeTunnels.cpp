/*
 * Turns the offers that pass their checks into running tunnels and joins controllers' direct
 * connections to them. accept() checks an offer, builds its tunnel and enters it in the table
 * under its session; runTunnel() then drives the tunnel to its end and takes the entry out. The
 * table is shared with close(), which may empty it at any moment, so later steps look their entry
 * up again and compare the tunnel pointer too. Lookups copy shared pointers out under the state
 * lock, and the awaiting is done outside it.
 */
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Relay/RelayHostOfferCheck.hpp"
#include "VantelyAccessClient/Relay/RelayHostScopePrivate.hpp"
#include "VantelyAccessClient/Relay/RelayReattachment.hpp"
#include "VantelyAccessClient/Relay/RelayTunnelConfiguration.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachment.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachmentProof.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// Why an offer found no room in the table.
enum class TunnelEntry { entered, refused, alreadyRunning };

/// The session's configuration as the offer and the switches make it, recovering over a re-attached relay.
TraversalConfiguration tunnelConfiguration(const RendezvousTransport& transport, const RelayAllocation& offer,
                                           const TransportTestPolicy& policy,
                                           const std::shared_ptr<RelayReattachment>& reattachment) {
    TraversalConfiguration base =
        transport.benchmarkConfiguration ? transport.benchmarkConfiguration(offer) : transport.traversalConfiguration;
    // The callback shares ownership of the reattachment, so a later recovery still finds it after
    // buildTunnel() has moved its own reference away.
    return relayTunnelConfiguration(std::move(base), policy, offer,
                                    [reattachment] { return reattachHolding(reattachment); });
}

}  // namespace

asio::awaitable<void> RelayHostScope::accept(RelayAllocation offer, AccessRoute route, UUID leaseID) {
    // Cheap checks first: nothing signed or sent for an offer that is stale or not ours.
    checkRelayOffer(offer, route, leaseID, parts_.now);
    const PairingDevice& controller = offer.request.payload.device;
    controller.validate();
    // This shows only that the request was signed by the device it names. Whether that device may
    // connect is for the owner's check on the next line to decide.
    offer.request.verify(controller.publicKey, controller.id);
    co_await parts_.verify(offer);
    // The port is read after the owner's check, because the listener may have gone away during
    // that await.
    const std::optional<std::uint16_t> port = parts_.port();
    if (!port) throw PeerTLSFailure(PeerTLSError::closed);

    // Read once, so that the diagnostic and the tunnel are based on the same switches even if they
    // change meanwhile.
    const TransportTestPolicy policy = testPolicy();
    AccessDiagnosticEvent::Details details;
    details.testPolicy = policy;
    AccessDiagnostics::record(AccessDiagnosticEvent::make(UUID::random(), AccessDiagnosticEvent::Stage::relayTunnel,
                                                          AccessDiagnosticEvent::Outcome::started, nullptr, details));
    auto tunnel = buildTunnel(offer, *port, policy);
    // Room is tested only now, with the tunnel already built, because a refused offer's allocation
    // is cancelled through that tunnel's own close().
    enterTunnel(offer.sessionID, tunnel, leaseID);
}

std::shared_ptr<RelayHostTunnel> RelayHostScope::buildTunnel(const RelayAllocation& offer, std::uint16_t port,
                                                             const TransportTestPolicy& policy) {
    // Whatever throws from here on leaves nothing open: each part closes when released.
    auto reattachment = std::make_shared<RelayReattachment>(offer, parts_.signer, parts_.transport);
    std::shared_ptr<RelayWebSocket> wire = reattachment->initial;
    RelayLoopbackConnection local(port);
    auto adaptive = AdaptivePeerTunnel::create(
        wire->stream(), offer.sessionID, RelayRole::host, parts_.signer, offer.request.payload.device,
        tunnelConfiguration(parts_.transport, offer, policy, reattachment),
        [observe = parts_.pathObservation, sessionID = offer.sessionID](const PeerCarriagePath& path) {
            observe(sessionID, path);
        });
    // The configuration above must already have its copy of `reattachment`, as this line moves the
    // local one away.
    return RelayHostTunnel::create({std::move(reattachment), std::move(local), std::move(adaptive), offer,
                                    parts_.signer, parts_.transport, parts_.tunnelObservation, parts_.now});
}

void RelayHostScope::enterTunnel(const UUID& sessionID, const std::shared_ptr<RelayHostTunnel>& tunnel,
                                 const UUID& leaseID) {
    const TunnelEntry entry = state_->withLock([&](State& state) {
        // The duplicate test has to come first. With 8 tunnels running, a repeated offer for one
        // of them would otherwise count as refused, and the close() below would cancel the live
        // session's allocation. An offer for a new session is refused at 8 tunnels and entered at
        // 7.
        if (state.tunnels.contains(sessionID)) return TunnelEntry::alreadyRunning;
        if (state.closed || state.leaseID != leaseID || state.tunnels.size() >= maximumTunnels)
            return TunnelEntry::refused;
        // The entry goes in before the task is spawned. It holds the place against other offers,
        // and runTunnel() finds something to remove even if the tunnel ends at once.
        state.tunnels.emplace(sessionID, State::Owned{tunnel, {}});
        return TunnelEntry::entered;
    });
    if (entry != TunnelEntry::entered) {
        // The allocation of a session that already runs here is that session's own: cancelling it would end it.
        if (entry == TunnelEntry::alreadyRunning)
            tunnel->closeKeepingAllocation();
        else
            tunnel->close();
        throw PeerTLSFailure(PeerTLSError::capacity);
    }
    auto task = runtime::spawn(executor(), runTunnel(weak_from_this(), tunnel, sessionID));
    // By now the tunnel may have finished and removed itself, or close() may have taken the table.
    // The pointer is compared as well, since the same session could have been entered again with
    // another tunnel.
    const bool recorded = state_->withLock([&](State& state) {
        auto found = state.tunnels.find(sessionID);
        if (state.closed || found == state.tunnels.end() || found->second.tunnel != tunnel) return false;
        found->second.task = task;
        return true;
    });
    if (recorded) return;
    task.cancel();
    tunnel->close();
}

// The tunnel is held strongly and the scope weakly, so a running tunnel does not keep the scope
// from being released.
asio::awaitable<void> RelayHostScope::runTunnel(std::weak_ptr<RelayHostScope> weak,
                                                std::shared_ptr<RelayHostTunnel> tunnel, UUID sessionID) {
    AccessDiagnosticSpan span(AccessDiagnosticEvent::Stage::relayTunnel);
    std::exception_ptr failure;
    try {
        co_await tunnel->run();
    } catch (...) {
        failure = std::current_exception();
    }
    span.finish(failure);
    auto scope = weak.lock();
    // A scope that is gone has closed in its destructor, which also closed the tunnels still in
    // its table.
    if (!scope) co_return;
    // The scope's close() may have taken the entry already, and closed the tunnel with it.
    const bool removed = scope->state_->withLock([&](State& state) {
        auto found = state.tunnels.find(sessionID);
        if (found == state.tunnels.end() || found->second.tunnel != tunnel) return false;
        state.tunnels.erase(found);
        return true;
    });
    // Whoever takes the entry out of the table closes the tunnel, so this and close() do not both
    // do it.
    if (removed) tunnel->close();
}

asio::awaitable<void> RelayHostScope::acceptTCPCarrier(std::shared_ptr<PeerTLSConnection> connection) {
    if (isClosed() || !testPolicy().directTCP) throw PeerTLSFailure(PeerTLSError::closed);
    // The same challenge is needed again when the reply is handed to attachTCPCarrier(), so it
    // stays unchanged in this frame across the exchange.
    const Bytes challenge = TraversalTCPAttachment::makeChallenge();
    GatewayByteStream stream = connection->gatewayStream();
    auto challenging = TraversalTCPAttachment::writeFrame(challenge, stream);
    co_await std::move(challenging);
    auto reading = TraversalTCPAttachment::readFrame(stream);
    Bytes message = co_await std::move(reading);
    TraversalTCPAttachment::Request request = TraversalTCPAttachment::decodeRequest(message);
    // The session named in the request only selects a tunnel, which may still refuse the
    // connection itself. The returned pointer keeps that tunnel's carrier side alive while
    // attaching, even if its entry is removed meanwhile.
    auto adaptive = state_->withLock([&](const State& state) -> std::shared_ptr<AdaptivePeerTunnel> {
        auto found = state.tunnels.find(request.sessionID);
        if (state.closed || found == state.tunnels.end()) return nullptr;
        return found->second.tunnel->tunnel();
    });
    if (!adaptive) throw PairingFailure(PairingError::unauthorized);
    // Awaited as a named value: g++ 12 can destroy the by-value arguments of an awaited temporary twice.
    auto attaching = adaptive->attachTCPCarrier(std::move(connection), std::move(request), challenge);
    co_await std::move(attaching);
}

asio::awaitable<std::optional<NetworkBenchmarkSnapshot>> RelayHostScope::benchmarkSnapshot(
    std::uint16_t loopbackPort) {
    // The sockets are read outside the state lock.
    auto tunnels = state_->withLock([](const State& state) {
        std::vector<std::shared_ptr<RelayHostTunnel>> running;
        for (const auto& [sessionID, owned] : state.tunnels) running.push_back(owned.tunnel);
        return running;
    });
    for (const auto& tunnel : tunnels) {
        // Asked for port 50123 with tunnels on 50100 and 50123, the loop passes over the first and
        // returns the second's snapshot.
        if (tunnel->local().localPort() != loopbackPort) continue;
        NetworkBenchmarkSnapshot snapshot = co_await tunnel->tunnel()->benchmarkSnapshot();
        co_return snapshot;
    }
    co_return std::nullopt;
}

}  // namespace vantely
