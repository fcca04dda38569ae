#pragma once

// A real session admission on virtual clocks, for tests of what writes under
// one: open for a minute, counting its close actions.

#include <atomic>
#include <chrono>
#include <memory>

#include "VantelyAccessClient/Records/HostSessionAdmission.hpp"
#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"

namespace vantely::testing {

struct AdmissionOnVirtualClock {
    static constexpr auto openFor = std::chrono::minutes(1);

    VirtualHostAccessClock clocks{1'700'000'000.0};
    /// Shared, so the close action may outlive the fixture with the admission.
    std::shared_ptr<std::atomic<int>> closeActions = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<HostSessionAdmission> admission = std::make_shared<HostSessionAdmission>(
        HostSessionAdmission::State{.anchor = clocks.now(), .deadline = clocks.now().instant + openFor},
        clocks.clock(), [count = closeActions] { ++*count; });

    /// Moves the clocks to the deadline: the next check closes the admission.
    void expire() { clocks.advance(openFor); }
};

}  // namespace vantely::testing
