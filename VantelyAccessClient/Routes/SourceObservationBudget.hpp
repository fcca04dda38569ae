#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "Platform/Runtime/ContinuousClock.hpp"
#include "Platform/Runtime/LockedState.hpp"

// How many source observation connections the process may run: at most 4 at
// once and 32 admitted within any 60 seconds, counting every discovery. Its
// lock is never held across an await.

namespace vantely {

class SourceObservationBudget {
public:
    static constexpr int maximumActive = 4;
    static constexpr std::size_t maximumAdmissionsPerWindow = 32;
    static constexpr auto window = std::chrono::seconds(60);

    /// What admission looks at, read under the lock.
    struct State {
        /// Connections in progress.
        int active = 0;
        /// When connections were admitted.
        std::vector<runtime::ContinuousInstant> attempts;
    };

    /// The one budget of the process, created on first use.
    static std::shared_ptr<SourceObservationBudget> shared();

    /// Forgets admissions 60 seconds old or older, then admits one more
    /// connection at `now`; fails with `PairingError::capacity` when 4 are in
    /// progress or 32 admissions remain.
    void admit(runtime::ContinuousInstant now);
    /// Ends one admitted connection.
    void release();
    State snapshot() const;

private:
    mutable runtime::LockedState<State> state_;
};

}  // namespace vantely
