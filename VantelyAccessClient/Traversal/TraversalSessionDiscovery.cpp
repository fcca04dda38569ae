#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <string>
#include <utility>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/Transport/LocalCandidates.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidatePublication.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingLease.hpp"
#include "VantelyAccessClient/Traversal/TraversalSTUNServers.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"

// The discovery loop (local candidates and a STUN binding round per signal)
// and the router port-mapping lease of the primary socket.

namespace vantely {

namespace asio = runtime::asio;

namespace {

bool discoveryGoesOn(const TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    return !session.lifetime->isClosed() && s.directAvailable;
}

runtime::Completion<std::vector<TraversalEndpoint>> resolution(std::string host, std::uint16_t port) {
    runtime::Completion<std::vector<TraversalEndpoint>> resolved;
    resolveNumericAddresses(std::move(host), port,
                            [resolved](std::vector<TraversalEndpoint> found) { resolved.resume(std::move(found)); });
    return resolved;
}

/// The servers of the next round; nothing when the session has no STUN server.
asio::awaitable<std::optional<std::vector<TraversalEndpoint>>> stunServerList(const TraversalConfiguration& config) {
    if (config.resolveSTUN) {
        auto supplying = config.resolveSTUN();
        std::vector<TraversalEndpoint> supplied = co_await std::move(supplying);
        co_return suppliedSTUNServers(std::move(supplied));
    }
    if (config.stunServers.empty()) co_return std::nullopt;
    // Every name resolves at once; the round waits for all of them.
    std::vector<runtime::Completion<std::vector<TraversalEndpoint>>> resolutions;
    for (const auto& server : config.stunServers) resolutions.push_back(resolution(server.host, server.port));
    std::vector<std::vector<TraversalEndpoint>> resolved;
    for (auto& each : resolutions) {
        auto resolving = each.wait();
        std::vector<TraversalEndpoint> endpoints = co_await std::move(resolving);
        resolved.push_back(std::move(endpoints));
    }
    co_return resolvedSTUNServers(std::move(resolved));
}

/// Sends the requests of the round not answered yet from the primary socket.
/// Each counts as attempted, also when the send gate holds it back.
void transmitUnanswered(TraversalSession& session, const std::vector<Bytes>& transactions) {
    auto& s = TraversalSession::State::of(session);
    for (const auto& transactionID : transactions) {
        auto pending = s.bindings.find(transactionID);
        if (pending == s.bindings.end()) continue;
        ++s.metrics.bindingRequests;
        session.sendDatagram(STUNBinding::request(transactionID), pending->second.server, 0);
    }
}

/// One binding round over `servers`; false when discovery must end.
asio::awaitable<bool> runBindingRound(TraversalSession& session, std::vector<TraversalEndpoint> servers) {
    auto& s = TraversalSession::State::of(session);
    if (!discoveryGoesOn(session)) co_return false;
    s.stunServers = std::move(servers);
    s.bindingRound = UUID::random();
    s.bindingSamples.clear();
    std::vector<Bytes> transactions;
    const TraversalSession::Instant sent = session.now();
    for (std::size_t order = 0; order < s.stunServers.size(); ++order) {
        Bytes transactionID = makeTransactionID();
        s.bindings.insert_or_assign(
            transactionID, TraversalSession::Binding{s.stunServers[order], sent, static_cast<std::int64_t>(order),
                                                     s.bindingRound, 0, std::nullopt});
        transactions.push_back(std::move(transactionID));
    }
    const auto& waits = TraversalTimings::bindingTransmissionWaits;
    for (std::size_t transmission = 0; transmission < waits.size(); ++transmission) {
        if (transmission > 0 && !discoveryGoesOn(session)) co_return false;
        transmitUnanswered(session, transactions);
        auto waiting = session.clock().sleep(waits[transmission]);
        co_await std::move(waiting);
    }
    co_return true;
}

}  // namespace

asio::awaitable<void> TraversalSession::runDiscovery() {
    auto& s = state();
    for (;;) {
        auto waiting = s.discoverySignals.next();
        if (!co_await std::move(waiting)) co_return;
        if (!discoveryGoesOn(*this)) co_return;
        refreshLocalCandidates();
        publishCandidates();
        auto listing = stunServerList(s.configuration);
        std::optional<std::vector<TraversalEndpoint>> servers = co_await std::move(listing);
        if (servers) {
            auto round = runBindingRound(*this, std::move(*servers));
            if (!co_await std::move(round)) co_return;
        }
        recordMetrics();
    }
}

asio::awaitable<void> TraversalSession::runMappingLease() {
    auto& s = state();
    if (!s.configuration.mapping || lifetime->isClosed()) co_return;
    std::shared_ptr<TraversalMappingLease> lease;
    try {
        auto opening = s.configuration.mapping->open(s.socket.port);
        lease = co_await std::move(opening);
    } catch (...) {
        // The session goes on without mapped candidates; a mapping that
        // failed once is not asked again.
        co_return;
    }
    if (!lease) co_return;
    lifetime->addCloser([held = std::weak_ptr(lease)] {
        if (auto open = held.lock()) open->close();
    });
    if (!discoveryGoesOn(*this)) {
        lease->close();
        co_return;
    }
    // The session holds the lease alone, so whoever drops it there gives the
    // mapping back.
    const auto updates = lease->updates;
    s.mappingLease = std::move(lease);
    for (;;) {
        auto next = updates.next();
        std::optional<TraversalMappingUpdate> update = co_await std::move(next);
        if (!update || !discoveryGoesOn(*this)) co_return;
        s.mapped = usableMappedEndpoints(update->endpoints, s.configuration.allowLoopback);
        publishCandidates();
        recordMetrics();
    }
}

}  // namespace vantely
