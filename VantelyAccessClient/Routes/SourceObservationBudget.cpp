/*
 * Counts connections in progress and recent admissions under one lock, so checking for room and
 * taking the slot are a single step and two callers cannot both take the last one.
 */
#include "VantelyAccessClient/Routes/SourceObservationBudget.hpp"

#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

std::shared_ptr<SourceObservationBudget> SourceObservationBudget::shared() {
    static const auto budget = std::make_shared<SourceObservationBudget>();
    return budget;
}

void SourceObservationBudget::admit(runtime::ContinuousInstant now) {
    bool admitted = state_.withLock([&](State& state) {
        // An admission exactly 60 seconds old is already dropped: one made at 0 s no longer counts
        // at 60 s.
        std::erase_if(state.attempts, [&](runtime::ContinuousInstant attempt) { return now - attempt >= window; });
        if (state.active >= maximumActive || state.attempts.size() >= maximumAdmissionsPerWindow) return false;
        ++state.active;
        state.attempts.push_back(now);
        return true;
    });
    require(admitted, PairingError::capacity);
}

void SourceObservationBudget::release() {
    // Only the active count falls; the admission time stays in the window until it ages out.
    state_.withLock([](State& state) { --state.active; });
}

SourceObservationBudget::State SourceObservationBudget::snapshot() const {
    return state_.withLock([](const State& state) { return state; });
}

}  // namespace vantely
