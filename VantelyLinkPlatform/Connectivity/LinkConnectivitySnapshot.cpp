/*
 * Builds connectivity snapshots, checks them for consistency and derives the form that describes
 * an ended process. Construction checks nothing, so a contradictory snapshot can exist until
 * validated() is called on it. That method joins small predicates, each covering one rule on the
 * uptime, the direct split, the providers or the counts, and throws if one of them fails. None of
 * the methods changes the snapshot it is called on; they return a new value or a copy.
 */
#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace vantely {
namespace {

using Snapshot = LinkConnectivitySnapshot;

bool connectivityCountFits(std::int64_t count, std::int64_t maximum) { return count >= 0 && count <= maximum; }

bool connectivityUptimeFits(const std::optional<double>& uptime) {
    // -0.0 compares equal to 0.0, so it passes as the zero it is.
    return !uptime || (std::isfinite(*uptime) && *uptime >= 0.0);
}

// Accepts a snapshot without the split, or a full split that adds up: 2, 1 and 0 fit a direct
// total of 3 but not of 4. A partial split is refused even if the present numbers would match the
// total.
bool connectivityDirectSplitFits(const Snapshot& snapshot) {
    const std::optional<std::int64_t> subCounts[] = {snapshot.directTCPConnections, snapshot.directUDP4Connections,
                                                     snapshot.directUDP6Connections};
    auto present = std::count_if(std::begin(subCounts), std::end(subCounts),
                                 [](const auto& subCount) { return subCount.has_value(); });
    if (present == 0) return true;
    if (present != std::ssize(subCounts)) return false;
    std::int64_t sum = 0;
    for (const auto& subCount : subCounts) {
        // Each sub-count is bounded before it is added, so the sum cannot overflow.
        if (!connectivityCountFits(*subCount, Snapshot::maximumConnections)) return false;
        sum += *subCount;
    }
    return sum == snapshot.directConnections;
}

bool connectivityProvidersDistinct(const std::vector<Snapshot::Provider>& providers) {
    // Checked before the pairwise search, which keeps that search to at most four entries however
    // long a received list is. An empty list passes.
    if (providers.size() > Snapshot::maximumProviders) return false;
    for (auto it = providers.begin(); it != providers.end(); ++it)
        if (std::find(std::next(it), providers.end(), *it) != providers.end()) return false;
    return true;
}

bool connectivityConnectionsFit(const Snapshot& snapshot) {
    const std::int64_t counts[] = {snapshot.localConnections, snapshot.directConnections, snapshot.relayConnections,
                                   snapshot.otherConnections};
    std::int64_t sum = 0;
    for (auto count : counts) {
        // Bounding each count before adding keeps the sum at 512 or less, so hostile or damaged
        // numbers cannot overflow it.
        if (!connectivityCountFits(count, Snapshot::maximumConnections)) return false;
        sum += count;
    }
    // Counts that fit singly can still fail together: 100 local and 29 relay connections make 129.
    if (sum > Snapshot::maximumConnections) return false;
    return snapshot.isRunning || sum == 0;
}

}  // namespace

// The parameters put the three direct sub-counts near the end so that they can be defaulted, while
// the initializers follow the order of the fields. Adjacent counts share a type, so swapped
// arguments would compile unnoticed.
LinkConnectivitySnapshot::LinkConnectivitySnapshot(
    const UUID& process, std::uint64_t revision, bool isRunning, Relay relay, Mapping mapping,
    std::vector<Provider> providers, std::int64_t mappedListeners, bool upstreamTranslation,
    std::int64_t localConnections, std::int64_t directConnections, std::int64_t relayConnections,
    std::int64_t otherConnections, bool cleanupUnconfirmed, std::optional<std::int64_t> directTCPConnections,
    std::optional<std::int64_t> directUDP4Connections, std::optional<std::int64_t> directUDP6Connections,
    std::optional<double> lastConnectionActivityUptime)
    : process(process),
      revision(revision),
      isRunning(isRunning),
      relay(relay),
      mapping(mapping),
      providers(std::move(providers)),
      mappedListeners(mappedListeners),
      upstreamTranslation(upstreamTranslation),
      localConnections(localConnections),
      directConnections(directConnections),
      directTCPConnections(directTCPConnections),
      directUDP4Connections(directUDP4Connections),
      directUDP6Connections(directUDP6Connections),
      relayConnections(relayConnections),
      otherConnections(otherConnections),
      cleanupUnconfirmed(cleanupUnconfirmed),
      lastConnectionActivityUptime(lastConnectionActivityUptime) {}

LinkConnectivitySnapshot LinkConnectivitySnapshot::validated() const {
    // One error for every failed check: receivers drop the snapshot whole and
    // have no use for which rule it broke.
    const bool consistent = connectivityUptimeFits(lastConnectionActivityUptime) &&
                            connectivityDirectSplitFits(*this) && connectivityProvidersDistinct(providers) &&
                            connectivityCountFits(mappedListeners, maximumMappedListeners) &&
                            connectivityConnectionsFit(*this);
    if (!consistent) throw WorkerControlFailure(WorkerControlError::invalidRequest);
    return *this;
}

// The sub-counts become absent rather than 0, and absent ones pass the split check. An installed
// mapping turns into cleanupPending if its cleanup flag is set and into inactive otherwise; the
// old mapping itself is not consulted.
LinkConnectivitySnapshot LinkConnectivitySnapshot::stopped() const {
    return LinkConnectivitySnapshot(process, revision, false, Relay::inactive,
                                    cleanupUnconfirmed ? Mapping::cleanupPending : Mapping::inactive, {}, 0, false, 0,
                                    0, 0, 0, cleanupUnconfirmed, std::nullopt, std::nullopt, std::nullopt,
                                    lastConnectionActivityUptime);
}

}  // namespace vantely
