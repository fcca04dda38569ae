/*
 * Judges whether the worker is carrying connections, from the last inspection alone and without
 * asking the worker again. updateActivity first decides whether that inspection may be relied on,
 * then the helper reduces the service state to busy, idle since some uptime, or unknown. Doubt
 * gives unknown rather than idle.
 */
#include <cmath>

#include "VantelyLinkUI/PersistentAccessModel.hpp"

namespace vantely {

namespace {

/// How long an applied inspection is trusted to describe the worker's connections.
constexpr double persistentAccessTrustedInspectionAge = 3.0;

LinkUpdateActivity persistentAccessActivityOfService(const AfterLoginServiceState& service) {
    if (service.isPaused()) {
        // A paused worker counts as idle even without a snapshot or a recorded time; the uptime 0
        // then stands for its last activity.
        const double last = service.network ? service.network->lastConnectionActivityUptime.value_or(0) : 0;
        return {LinkUpdateActivity::Idle{last}};
    }
    if (!service.workerMatchesIntent() || !service.network) return {LinkUpdateActivity::Unknown{}};
    try {
        const LinkConnectivitySnapshot network = service.network->validated();
        if (!network.lastConnectionActivityUptime) return {LinkUpdateActivity::Unknown{}};
        const std::int64_t connections = network.localConnections + network.directConnections +
                                         network.relayConnections + network.otherConnections;
        if (connections > 0) return {LinkUpdateActivity::Busy{}};
        return {LinkUpdateActivity::Idle{*network.lastConnectionActivityUptime}};
    } catch (const WorkerControlFailure&) {
        // A snapshot that validated() rejects with this failure says nothing about connections, so
        // it must not pass for idle.
        return {LinkUpdateActivity::Unknown{}};
    }
}

}  // namespace

LinkUpdateActivity PersistentAccessModel::updateActivity(double now) const {
    const State& current = state();
    // An inspection applied at uptime 10.0 still counts at 12.5, being 2.5 seconds old, but not at
    // 13.5. One stamped later than now is refused as well, since its age would be negative and
    // pass the limit.
    const bool trusted = !terminated() && !current.isUpdatingInstallation && !current.operation &&
                         !current.actionProblem && inspectedAt_ && std::isfinite(now) && *inspectedAt_ <= now &&
                         now - *inspectedAt_ <= persistentAccessTrustedInspectionAge && current.service &&
                         !current.service->problem;
    if (!trusted) return {LinkUpdateActivity::Unknown{}};
    return persistentAccessActivityOfService(*current.service);
}

}  // namespace vantely
