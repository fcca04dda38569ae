/*
 * Compares the revision and runs the body under one lock, so no newer update can be issued in
 * between.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerRouteGate.hpp"

namespace vantely {

ListenerRouteGate::ListenerRouteGate() : id_(UUID::random()) {}

bool ListenerRouteGate::ifCurrent(const ListenerRouteUpdate& update, const std::function<void()>& body) {
    std::lock_guard lock(mutex_);
    if (update.revision != state_.revision) return false;
    body();
    return true;
}

}  // namespace vantely
