#pragma once

#include <span>

#include "VantelyLinkCore/LinkUpdateActivity.hpp"

namespace vantely {

/// Keeps an update from installing while connections are active or shortly
/// after: only once the application has run for the quiet period and every
/// source has been quiet for as long. Times are seconds of uptime.
class LinkUpdatePolicy {
public:
    static constexpr double quietPeriod = 300;

    explicit LinkUpdatePolicy(double launchedAt) : launchedAt_(launchedAt), lastBusyAt_(launchedAt) {}

    /// Whether an update may install at `now`. A busy or unknown report, an
    /// idle one that is not a past uptime, or no report at all counts as
    /// activity now and restarts the quiet period.
    bool allowsUpdate(double now, std::span<const LinkUpdateActivity> activities);

    double launchedAt() const { return launchedAt_; }
    /// The latest uptime at which activity was seen; never moves backwards.
    double lastBusyAt() const { return lastBusyAt_; }

private:
    void raiseLastBusyAt(double uptime);

    double launchedAt_;
    double lastBusyAt_;
};

}  // namespace vantely
