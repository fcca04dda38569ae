/*
 * Applies listener updates to the per-listener records and folds all records into one snapshot.
 * Most updates look up the listener's record first and do nothing without one, so registration has
 * to come before them. The fold gathers statuses, relays, candidates and connection kinds over all
 * records, then picks one mapping and one relay by precedence tables. Two flags outlive the
 * records they came from: cleanup, which stays set, and relayFailed, which the next successful
 * registration clears. There is no locking here; the catalog calls in with its lock held.
 */
#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalogState.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace vantely {

namespace {

using CatalogStatus = ListenerRoutingState::Status;
using CatalogMapping = LinkConnectivitySnapshot::Mapping;
using CatalogRelay = LinkConnectivitySnapshot::Relay;
using CatalogProvider = LinkConnectivitySnapshot::Provider;
using CatalogConnection = LinkConnectivityCatalog::Connection;

/// The first status some listener has decides the mapping; the service's
/// and journal's troubles outrank a listener that got its candidates.
constexpr auto catalogMappingPrecedence = std::to_array<std::pair<CatalogStatus, CatalogMapping>>({
    {CatalogStatus::localNetworkAccessRequired, CatalogMapping::localNetworkAccessRequired},
    {CatalogStatus::journalCorrupt, CatalogMapping::journalCorrupt},
    {CatalogStatus::journalUnavailable, CatalogMapping::journalUnavailable},
    {CatalogStatus::journalBusy, CatalogMapping::journalBusy},
    {CatalogStatus::cleanupPending, CatalogMapping::cleanupPending},
    {CatalogStatus::serviceUnavailable, CatalogMapping::serviceUnavailable},
    {CatalogStatus::candidatesAvailable, CatalogMapping::installed},
    {CatalogStatus::mapping, CatalogMapping::requesting},
    {CatalogStatus::unavailable, CatalogMapping::unavailable},
});

/// The first relay presence some listener has decides the relay.
constexpr auto catalogRelayPrecedence =
    std::to_array({CatalogRelay::standingBy, CatalogRelay::connecting, CatalogRelay::unavailable});

// Both UPnP kinds count as one provider, so a listener using mappings and pinholes shows a single
// upnp entry. The return after the switch covers a value outside the listed cases.
CatalogProvider catalogProviderOf(MappingProviderKind kind) {
    switch (kind) {
    case MappingProviderKind::pcp: return CatalogProvider::pcp;
    case MappingProviderKind::natPMP: return CatalogProvider::natPMP;
    case MappingProviderKind::upnp:
    case MappingProviderKind::upnpPinhole: return CatalogProvider::upnp;
    case MappingProviderKind::system: return CatalogProvider::system;
    }
    return CatalogProvider::system;
}

// The table is walked in order, not the listeners: with statuses mapping and candidatesAvailable
// the result is installed, and adding serviceUnavailable makes it serviceUnavailable. Inactive and
// stopped are not in the table, so they fall through to the cleanup flag, which therefore decides
// only when no listener has a listed status.
CatalogMapping catalogMappingOf(const std::vector<CatalogStatus>& statuses, bool cleanup) {
    for (const auto& [status, mapping] : catalogMappingPrecedence)
        if (std::find(statuses.begin(), statuses.end(), status) != statuses.end()) return mapping;
    // Nothing registered, or every listener inactive or stopped.
    return cleanup ? CatalogMapping::cleanupPending : CatalogMapping::inactive;
}

// One working relay outweighs a failed one: unavailable and connecting together give connecting. A
// remembered failure shows only when no listener has any of the three listed presences.
CatalogRelay catalogRelayOf(const std::vector<CatalogRelay>& relays, bool relayFailed) {
    for (CatalogRelay relay : catalogRelayPrecedence)
        if (std::find(relays.begin(), relays.end(), relay) != relays.end()) return relay;
    return relayFailed ? CatalogRelay::unavailable : CatalogRelay::inactive;
}

std::vector<CatalogProvider> catalogProvidersOf(const std::vector<const ListenerDirectCandidate*>& candidates) {
    std::vector<CatalogProvider> providers;
    for (const auto* candidate : candidates) {
        CatalogProvider provider = catalogProviderOf(candidate->endpoint.provider);
        if (std::find(providers.begin(), providers.end(), provider) == providers.end()) providers.push_back(provider);
    }
    // Sorting makes the list independent of the order of the listener ids. Snapshot equality
    // compares providers in order, so without it equal sets could compare as different.
    std::sort(providers.begin(), providers.end(),
              [](CatalogProvider a, CatalogProvider b) { return caseName(a) < caseName(b); });
    return providers;
}

}  // namespace

void LinkConnectivityCatalog::State::registerListener(const UUID& listener) {
    // This test comes before any lookup, so with 16 records even a listener that already has one
    // keeps its old record, and relayFailed stays as it was.
    if (records.size() >= maximumListeners) return;
    records.insert_or_assign(listener, Record{});
    relayFailed = false;
}

void LinkConnectivityCatalog::State::updateRelay(Relay relay, const UUID& listener) {
    if (auto* record = recordOf(listener)) record->relay = relay;
}

void LinkConnectivityCatalog::State::updateRouting(const ListenerRoutingState& routing, const UUID& listener) {
    auto* record = recordOf(listener);
    if (!record) return;
    if (routing.status != CatalogStatus::stopped) {
        record->mapping = routing;
        return;
    }
    // A listener that ever asked for mappings may have left some on the router.
    if (record->mapping.status != CatalogStatus::inactive) cleanup = true;
    // The candidates go with the old state, so the next snapshot no longer counts them or their
    // providers. This must follow the test above, which needs the previous status.
    record->mapping = ListenerRoutingState{CatalogStatus::stopped, {}};
}

void LinkConnectivityCatalog::State::updatePeer(std::optional<Connection> kind, const UUID& connection,
                                                const UUID& listener, double now) {
    auto* record = recordOf(listener);
    if (!record) return;
    auto& peers = record->peers;
    const bool known = peers.contains(connection);
    // Forgetting a connection that was not recorded is no activity; adding, reclassifying or
    // removing one is.
    if (kind || known) noteConnectionActivity(now);
    if (!kind) {
        peers.erase(connection);
        return;
    }
    // The limit applies to new ids only: with 8 connections recorded, one of them can still change
    // from relay to direct.
    if (!known && peers.size() >= maximumConnectionsPerListener) return;
    peers.insert_or_assign(connection, *kind);
}

void LinkConnectivityCatalog::State::remove(const UUID& listener, bool failed, double now) {
    auto found = records.find(listener);
    if (found == records.end()) return;
    // Moved out first because erasing invalidates the iterator, while the peers and the status are
    // still needed below.
    const Record removed = std::move(found->second);
    records.erase(found);
    if (!removed.peers.empty()) noteConnectionActivity(now);
    const auto status = removed.mapping.status;
    if (status != CatalogStatus::inactive && status != CatalogStatus::stopped) cleanup = true;
    if (failed) relayFailed = true;
}

LinkConnectivitySnapshot LinkConnectivityCatalog::State::snapshot() const {
    std::vector<CatalogStatus> statuses;
    std::vector<CatalogRelay> relays;
    // These point into the records, so they hold only while the records stay unchanged. None of
    // them leaves this function.
    std::vector<const ListenerDirectCandidate*> candidates;
    std::array<std::int64_t, caseCount<Connection>()> counts{};
    for (const auto& [listener, record] : records) {
        statuses.push_back(record.mapping.status);
        relays.push_back(record.relay);
        for (const auto& candidate : record.mapping.candidates) candidates.push_back(&candidate);
        // The case value serves as the array index, so the cases have to run from 0 without gaps.
        // With at most 16 listeners of 8 connections each, the counts total at most 128, the
        // snapshot's own limit.
        for (const auto& [connection, kind] : record.peers) ++counts[static_cast<std::size_t>(kind)];
    }
    const auto count = [&counts](CatalogConnection kind) { return counts[static_cast<std::size_t>(kind)]; };
    const bool upstreamTranslation = std::any_of(candidates.begin(), candidates.end(), [](const auto* candidate) {
        return candidate->endpoint.upstream.has_value();
    });
    const CatalogMapping mapping = catalogMappingOf(statuses, cleanup);
    const std::int64_t directTCP = count(CatalogConnection::direct);
    const std::int64_t directUDP4 = count(CatalogConnection::directUDP4);
    const std::int64_t directUDP6 = count(CatalogConnection::directUDP6);
    // The direct total is the sum of the three sub-counts passed after it, for example 2 + 1 + 0 =
    // 3, which is what validated() demands. The cleanup flag is passed apart from the mapping
    // because a higher-ranked or installed mapping can hide an unconfirmed cleanup.
    return LinkConnectivitySnapshot(
        process, revision, !records.empty(), catalogRelayOf(relays, relayFailed), mapping,
        catalogProvidersOf(candidates), static_cast<std::int64_t>(candidates.size()), upstreamTranslation,
        count(CatalogConnection::local), directTCP + directUDP4 + directUDP6, count(CatalogConnection::relay),
        count(CatalogConnection::other), mapping == CatalogMapping::cleanupPending || cleanup, directTCP, directUDP4,
        directUDP6, lastConnectionActivityUptime);
}

// The pointer stays good until this record is erased; adding or erasing other listeners does not
// move it.
LinkConnectivityCatalog::Record* LinkConnectivityCatalog::State::recordOf(const UUID& listener) {
    auto found = records.find(listener);
    return found == records.end() ? nullptr : &found->second;
}

void LinkConnectivityCatalog::State::noteConnectionActivity(double now) {
    // Uptimes are read before the lock, so a racing caller may bring an older one.
    lastConnectionActivityUptime = std::max(lastConnectionActivityUptime, now);
}

}  // namespace vantely
