#pragma once

#include "Platform/Runtime/Observation.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyLinkPlatform/Connectivity/TransportTestSettings.hpp"

namespace vantely {

/// The user's transport test policy as the settings show it: read once from
/// its store at creation, saved on every change. Bound to the main actor;
/// observed properties notify only when their value changes.
///
/// A failed load gives the default policy; a failed save keeps the policy
/// in force (a bound toggle springs back) and raises saveFailed until a
/// later save succeeds. A preview model neither loads nor saves.
class TransportTestSettingsModel {
public:
    /// The live application passes TransportTestSettings::live().
    TransportTestSettingsModel(TransportTestSettings store, bool isPreview);
    TransportTestSettingsModel(const TransportTestSettingsModel&) = delete;
    TransportTestSettingsModel& operator=(const TransportTestSettingsModel&) = delete;

    /// Observed: the policy in force.
    const TransportTestPolicy& policy() const { return storedPolicy_.get(); }
    /// Saves `policy` and puts it in force when that worked; an equal
    /// policy saves nothing.
    void setPolicy(const TransportTestPolicy& policy);
    /// Both direct routes on again, saved like any change.
    void resetToDefault();
    /// Observed: whether the last save failed.
    bool saveFailed() const { return saveFailed_.get(); }
    bool isPreview() const { return isPreview_; }

private:
    runtime::Observed<TransportTestPolicy> storedPolicy_;
    runtime::Observed<bool> saveFailed_{false};
    const TransportTestSettings store_;
    const bool isPreview_;
};

}  // namespace vantely
