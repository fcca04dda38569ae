#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "Platform/Core/UUID.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteFenceState.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteUpdate.hpp"

namespace vantely {

class ListenerRouteFence;

/// One routed listener's routing state behind one mutex. Its fence computes
/// updates under the lock and delivers them after releasing it; a consumer
/// re-takes the lock to apply an update only while it is still the newest,
/// so deliveries of one listener are serialized and a stale one is dropped
/// under the same lock that issued the revisions.
class ListenerRouteGate {
public:
    /// A fresh id and the initial state (`inactive`, revision 0).
    ListenerRouteGate();
    ListenerRouteGate(const ListenerRouteGate&) = delete;
    ListenerRouteGate& operator=(const ListenerRouteGate&) = delete;

    const UUID& id() const { return id_; }

    /// Runs `body` under the gate's lock when `update` carries the gate's
    /// current revision; tells whether it ran. `body` must not re-enter the gate.
    bool ifCurrent(const ListenerRouteUpdate& update, const std::function<void()>& body);

private:
    friend class ListenerRouteFence;

    template <class Body>
    auto withState(Body&& body) {
        std::lock_guard lock(mutex_);
        return std::forward<Body>(body)(state_);
    }

    const UUID id_;
    std::mutex mutex_;
    ListenerRouteFenceState state_;
};

}  // namespace vantely
