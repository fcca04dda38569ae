/*
 * Folds each batch of activity reports into one remembered uptime and allows an update only once
 * enough quiet time has passed since both that uptime and the launch.
 */
#include "VantelyLinkCore/LinkUpdatePolicy.hpp"

#include <cmath>

namespace vantely {

namespace {

/// An idle report counts as quiet only when it names a real past uptime.
bool updateActivityIsQuiet(const LinkUpdateActivity& activity, double now) {
    const auto* idle = std::get_if<LinkUpdateActivity::Idle>(&activity.value);
    if (!idle) return false;
    double last = idle->lastConnectionUptime;
    return std::isfinite(last) && last >= 0 && last <= now;
}

}  // namespace

bool LinkUpdatePolicy::allowsUpdate(double now, std::span<const LinkUpdateActivity> activities) {
    if (!std::isfinite(now)) return false;
    // Written as a negation so that a launch time that is not a number also refuses; both early
    // refusals leave `lastBusyAt_` untouched.
    if (!(launchedAt_ <= now)) return false;
    if (activities.empty()) {
        raiseLastBusyAt(now);
        return false;
    }
    bool allQuiet = true;
    // The loop never stops early, because each report may still raise `lastBusyAt_`.
    for (const auto& activity : activities) {
        if (updateActivityIsQuiet(activity, now)) {
            raiseLastBusyAt(std::get<LinkUpdateActivity::Idle>(activity.value).lastConnectionUptime);
        } else {
            raiseLastBusyAt(now);
            allQuiet = false;
        }
    }
    // Launched at 0 with the last connection at 100, this refuses at 399 and allows at 400.
    return allQuiet && now - launchedAt_ >= quietPeriod && now - lastBusyAt_ >= quietPeriod;
}

void LinkUpdatePolicy::raiseLastBusyAt(double uptime) {
    if (lastBusyAt_ <= uptime) lastBusyAt_ = uptime;
}

}  // namespace vantely
