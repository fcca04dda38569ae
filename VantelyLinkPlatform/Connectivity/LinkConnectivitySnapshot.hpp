#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyLinkPlatform/Connectivity/WorkerControlError.hpp"

namespace vantely {

/// How reachable this host is at one moment: its listeners, their relay
/// presence and router mappings, the providers behind its direct candidates,
/// and the admitted connections by kind of route. The connectivity catalog
/// makes it; the worker reports it over its control channel, and the
/// diagnostics write it. A plain value with no behaviour but its check.
///
/// JSON: one object keyed by the field names; the four optional fields are
/// left out when absent and read as absent when missing (or null). Decoding
/// checks types and case names only, never ranges or sums: whoever receives
/// a snapshot from another process or from disk runs `validated()` on it.
struct LinkConnectivitySnapshot {
    /// Aggregated relay presence of the registered listeners.
    VANTELY_NESTED_ENUM(Relay, inactive, connecting, standingBy, unavailable)

    /// Aggregated router port-mapping state:
    ///  - inactive: no listener, or none asks for mappings;
    ///  - requesting: mappings requested, no direct candidate yet;
    ///  - installed: at least one listener has direct candidates;
    ///  - unavailable: mapping is impossible here, or every request failed;
    ///  - localNetworkAccessRequired: the mapping service may not reach the
    ///    local network;
    ///  - cleanupPending: removing earlier router mappings is unconfirmed;
    ///  - serviceUnavailable: no current state from the mapping service;
    ///  - journalBusy, journalCorrupt, journalUnavailable: the mapping
    ///    service's journal is in that condition.
    VANTELY_NESTED_ENUM(Mapping, inactive, requesting, installed, unavailable, localNetworkAccessRequired,
                        cleanupPending, serviceUnavailable, journalBusy, journalCorrupt, journalUnavailable)

    /// Who produced a direct candidate; `allCases<Provider>()` lists them.
    VANTELY_NESTED_ENUM(Provider, pcp, natPMP, upnp, system)

    /// The most entries a valid `providers` holds: each provider once.
    static constexpr std::size_t maximumProviders = 4;
    /// The most direct candidates over all listeners.
    static constexpr std::int64_t maximumMappedListeners = 256;
    /// The most admitted connections, each kind and all kinds together.
    static constexpr std::int64_t maximumConnections = 128;

    /// The catalog instance that made it; a new value means a new process.
    UUID process;
    /// The catalog's revision counter when it was taken.
    std::uint64_t revision = 0;
    /// At least one listener is registered.
    bool isRunning = false;
    Relay relay = Relay::inactive;
    Mapping mapping = Mapping::inactive;
    /// Distinct providers behind the current direct candidates; the catalog
    /// sorts them by name.
    std::vector<Provider> providers;
    /// Direct candidates (mapped listener endpoints) over all listeners.
    std::int64_t mappedListeners = 0;
    /// Some direct candidate's router reports an outside address that is
    /// itself translated or doubtful.
    bool upstreamTranslation = false;
    /// Admitted connections over the local network or loopback.
    std::int64_t localConnections = 0;
    /// Admitted connections over direct TCP or direct UDP (IPv4 and IPv6).
    std::int64_t directConnections = 0;
    /// The split of `directConnections` by transport: all three present or none.
    std::optional<std::int64_t> directTCPConnections;
    std::optional<std::int64_t> directUDP4Connections;
    std::optional<std::int64_t> directUDP6Connections;
    /// Admitted connections carried by the relay.
    std::int64_t relayConnections = 0;
    /// Admitted connections from addresses of no other kind.
    std::int64_t otherConnections = 0;
    /// A listener ended, or a cleanup is pending, and the removal of its
    /// router mappings is not confirmed.
    bool cleanupUnconfirmed = false;
    /// Seconds of system uptime when a connection was last added,
    /// reclassified or removed; 0 when none was since the catalog began.
    std::optional<double> lastConnectionActivityUptime;

    /// An empty snapshot of no process; decoding fills it in.
    LinkConnectivitySnapshot() = default;

    /// The required fields in declaration order, then the optional ones.
    LinkConnectivitySnapshot(const UUID& process, std::uint64_t revision, bool isRunning, Relay relay, Mapping mapping,
                             std::vector<Provider> providers, std::int64_t mappedListeners, bool upstreamTranslation,
                             std::int64_t localConnections, std::int64_t directConnections,
                             std::int64_t relayConnections, std::int64_t otherConnections, bool cleanupUnconfirmed,
                             std::optional<std::int64_t> directTCPConnections = std::nullopt,
                             std::optional<std::int64_t> directUDP4Connections = std::nullopt,
                             std::optional<std::int64_t> directUDP6Connections = std::nullopt,
                             std::optional<double> lastConnectionActivityUptime = std::nullopt);

    /// This snapshot, unchanged, when it is consistent; otherwise throws
    /// WorkerControlFailure(invalidRequest), whichever check failed:
    ///  - the uptime, when present, is finite and not below 0 (-0.0 passes);
    ///  - the direct sub-counts are all absent, or all present, each 0...128 and
    ///    summing to `directConnections`;
    ///  - `providers` holds no value twice (in any order), so at most 4;
    ///  - `mappedListeners` is 0...256;
    ///  - local, direct, relay and other connections are each 0...128 and
    ///    together at most 128, and 0 when nothing runs.
    /// The process, revision, relay, mapping and cleanup flag are not judged.
    LinkConnectivitySnapshot validated() const;

    /// What this snapshot says once its process no longer runs: process,
    /// revision, cleanup flag and uptime kept; nothing running, the relay
    /// inactive, the mapping `cleanupPending` while the cleanup is
    /// unconfirmed (else inactive), no providers, candidates or connections,
    /// and no direct sub-counts. It passes `validated()` whenever this one's
    /// uptime does.
    LinkConnectivitySnapshot stopped() const;

    /// Every field equal: providers in the same order, optionals both absent
    /// or both present and equal, the uptime as a double (NaN equals nothing).
    friend bool operator==(const LinkConnectivitySnapshot&, const LinkConnectivitySnapshot&) = default;

    static constexpr auto codingFields() {
        using S = LinkConnectivitySnapshot;
        return std::tuple{coding::field("process", &S::process),
                          coding::field("revision", &S::revision),
                          coding::field("isRunning", &S::isRunning),
                          coding::field("relay", &S::relay),
                          coding::field("mapping", &S::mapping),
                          coding::field("providers", &S::providers),
                          coding::field("mappedListeners", &S::mappedListeners),
                          coding::field("upstreamTranslation", &S::upstreamTranslation),
                          coding::field("localConnections", &S::localConnections),
                          coding::field("directConnections", &S::directConnections),
                          coding::field("directTCPConnections", &S::directTCPConnections),
                          coding::field("directUDP4Connections", &S::directUDP4Connections),
                          coding::field("directUDP6Connections", &S::directUDP6Connections),
                          coding::field("relayConnections", &S::relayConnections),
                          coding::field("otherConnections", &S::otherConnections),
                          coding::field("cleanupUnconfirmed", &S::cleanupUnconfirmed),
                          coding::field("lastConnectionActivityUptime", &S::lastConnectionActivityUptime)};
    }
};

}  // namespace vantely
