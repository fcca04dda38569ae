#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/SubscriberStream.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRoutingState.hpp"

namespace vantely {

/// The bookkeeping behind LinkConnectivitySnapshot: one record per host
/// listener (its relay presence, its routing state, its admitted connections
/// by kind of route), folded into one snapshot on demand. Every change
/// advances a revision counter and is announced to at most eight observers,
/// who read `snapshot()` again.
///
/// Limits are kept by dropping the surplus without a word: a 17th listener
/// gets no record, a 9th connection of one listener is not counted, a 9th
/// observer's stream ends at once. Updates for a listener without a record
/// are ignored. The revision advances in every one of these cases too.
///
/// Any thread. The state sits behind one lock that is never held while
/// anything is called out; observers are told after it is released. Callers
/// may hold their own lock around these operations (a connectivity scope
/// does), never the other way round.
class LinkConnectivityCatalog {
public:
    /// The kind of route one admitted connection came over:
    ///  - local: the local network or the loopback interface;
    ///  - direct: direct TCP;
    ///  - directUDP4, directUDP6: a direct UDP path over an IPv4 address, or
    ///    over any other address;
    ///  - relay: carried by the relay;
    ///  - other: fits no other kind.
    VANTELY_NESTED_ENUM(Connection, local, direct, directUDP4, directUDP6, relay, other)

    /// What the catalog knows of one listener.
    struct Record {
        LinkConnectivitySnapshot::Relay relay = LinkConnectivitySnapshot::Relay::connecting;
        ListenerRoutingState mapping;
        /// By connection id; at most maximumConnectionsPerListener.
        std::map<UUID, Connection> peers;
    };

    static constexpr std::size_t maximumListeners = 16;
    static constexpr std::size_t maximumConnectionsPerListener = 8;
    static constexpr std::size_t maximumObservers = 8;

    /// Revision numbers; only the newest unread one is kept.
    using RevisionStream = runtime::SubscriberStream<std::uint64_t>;

    /// A fresh process identity and revision 0. The uptime of connection
    /// activity is read from `clock`, in seconds since the system started.
    explicit LinkConnectivityCatalog(runtime::Clock clock = runtime::Clock::continuous());
    /// Finishes no stream: observers keep waiting for revisions that never come.
    ~LinkConnectivityCatalog() = default;
    LinkConnectivityCatalog(const LinkConnectivityCatalog&) = delete;
    LinkConnectivityCatalog& operator=(const LinkConnectivityCatalog&) = delete;

    /// All records folded together, taken under the lock.
    LinkConnectivitySnapshot snapshot() const;

    /// The current revision at once, then each later one. A ninth concurrent
    /// observer's stream ends without yielding anything; dropping a stream
    /// makes room for another.
    RevisionStream revisions();

    /// A fresh record for the listener (relay connecting, routing inactive, no
    /// connections), replacing any earlier one, unless 16 are registered; it
    /// forgets that an ended listener's relay had failed.
    void registerListener(const UUID& listener);
    void updateRelay(LinkConnectivitySnapshot::Relay relay, const UUID& listener);
    /// `stopped` drops the candidates, and marks the removal of router
    /// mappings unconfirmed unless the listener's routing never began.
    void updateRouting(const ListenerRoutingState& routing, const UUID& listener);
    /// Stores the kind of one connection, or forgets the connection when the
    /// kind is absent. Both count as connection activity, also when a ninth
    /// connection is refused.
    void updatePeer(std::optional<Connection> kind, const UUID& connection, const UUID& listener);
    /// Drops the listener's record. A listener whose routing was still active
    /// leaves the cleanup unconfirmed for good; `failed` (its relay was once
    /// unavailable) shows as an unavailable relay until a listener registers.
    void remove(const UUID& listener, bool failed);

private:
    struct State;

    template <class Change>
    void mutate(Change&& change);
    double uptime() const;

    // Shared so that a stream dropped after the catalog is gone finds nothing.
    std::shared_ptr<runtime::LockedState<State>> state_;
    runtime::Clock clock_;
};

}  // namespace vantely
