#pragma once

#include <map>
#include <memory>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalog.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteUpdate.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRoutingState.hpp"

namespace vantely {

class ListenerConnectivityScope;
class RelayHostScope;

/// The current routing state of every routed listener of one kind, with the
/// connectivity catalog their connections are accounted in. A route update
/// reaches the table, the listener's connectivity record and its relay
/// standby's direct publication together, while the caller holds the
/// update's gate, so each consumer sees one listener's updates in revision
/// order and a stale update reaches none of them.
///
/// Any thread. Lock order: the update's gate, then the table, then the
/// connectivity scope (the catalog inside it), then the relay standby; each
/// of the last three is released before the next is taken.
class ListenerRouteCatalog {
public:
    /// A fresh connectivity catalog and no routes.
    ListenerRouteCatalog();
    ListenerRouteCatalog(const ListenerRouteCatalog&) = delete;
    ListenerRouteCatalog& operator=(const ListenerRouteCatalog&) = delete;

    /// The worker's persistent listeners: the catalog it journals and reports.
    static ListenerRouteCatalog& afterLogin();
    /// The application's temporary host routes: the catalog its view shows.
    static ListenerRouteCatalog& shared();

    const std::shared_ptr<LinkConnectivityCatalog>& connectivity() const { return connectivity_; }

    /// A copy of the table.
    std::map<UUID, ListenerRoutingState> routes() const;

    /// Applies `update`: a `stopped` state drops the listener's entry, any
    /// other replaces it; the state goes on to `connectivity` (only while that
    /// scope runs) and its direct candidates to `relay`'s publication.
    void apply(const ListenerRouteUpdate& update, ListenerConnectivityScope* connectivity, RelayHostScope* relay);
    /// apply(), under the update's gate and only while the update is the
    /// gate's newest; tells whether it was.
    bool applyIfCurrent(const ListenerRouteUpdate& update, ListenerConnectivityScope* connectivity = nullptr,
                        RelayHostScope* relay = nullptr);

private:
    const std::shared_ptr<LinkConnectivityCatalog> connectivity_;
    runtime::LockedState<std::map<UUID, ListenerRoutingState>> routes_;
};

}  // namespace vantely
