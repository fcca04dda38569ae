#include "Platform/Runtime/Observation.hpp"

#include <algorithm>

namespace vantely::runtime {

namespace detail {

/// One registration: its onChange until it runs or is cancelled. Subjects
/// hold it weakly, so neither side outlives the other's reach.
class ObservationTrackingState {
public:
    explicit ObservationTrackingState(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

    bool isPending() const noexcept { return static_cast<bool>(onChange_); }
    void cancel() noexcept { onChange_ = nullptr; }

    void changed() {
        if (reading_) {
            changedWhileReading_ = true;
            return;
        }
        // Taken out first: onChange may destroy the registration or start a new one.
        auto onChange = std::exchange(onChange_, nullptr);
        if (onChange) onChange();
    }

    void finishReading() {
        reading_ = false;
        if (changedWhileReading_) changed();
    }

private:
    std::function<void()> onChange_;
    bool reading_ = true;
    bool changedWhileReading_ = false;
};

}  // namespace detail

namespace {

using ObservedTrackingState = detail::ObservationTrackingState;

/// The tracking scopes whose read is running on this thread, innermost last.
thread_local std::vector<std::shared_ptr<ObservedTrackingState>> observationActiveScopes;

/// Keeps a scope on the stack while its read runs, also when the read throws.
class ObservationScopeEntry {
public:
    explicit ObservationScopeEntry(std::shared_ptr<ObservedTrackingState> state) {
        observationActiveScopes.push_back(std::move(state));
    }
    ObservationScopeEntry(const ObservationScopeEntry&) = delete;
    ObservationScopeEntry& operator=(const ObservationScopeEntry&) = delete;
    ~ObservationScopeEntry() { observationActiveScopes.pop_back(); }
};

}  // namespace

ObservationTracking::ObservationTracking(std::shared_ptr<detail::ObservationTrackingState> state)
    : state_(std::move(state)) {}

ObservationTracking& ObservationTracking::operator=(ObservationTracking&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

ObservationTracking::~ObservationTracking() { cancel(); }

void ObservationTracking::cancel() noexcept {
    if (state_) state_->cancel();
}

bool ObservationTracking::isPending() const noexcept { return state_ && state_->isPending(); }

void ObservationSubject::recordAccess() {
    if (observationActiveScopes.empty()) return;
    // Spent and released registrations go first, so a property read by every
    // render keeps only the live ones.
    std::erase_if(observers_, [](const std::weak_ptr<ObservedTrackingState>& weak) {
        auto state = weak.lock();
        return !state || !state->isPending();
    });
    for (const auto& scope : observationActiveScopes) {
        const bool known = std::any_of(observers_.begin(), observers_.end(), [&](const auto& weak) {
            return !weak.owner_before(scope) && !scope.owner_before(weak);
        });
        if (!known) observers_.push_back(scope);
    }
}

void ObservationSubject::notifyChange() {
    auto observers = std::exchange(observers_, {});
    for (const auto& weak : observers)
        if (auto state = weak.lock()) state->changed();
}

ObservationTracking withObservationTracking(const std::function<void()>& read, std::function<void()> onChange) {
    auto state = std::make_shared<ObservedTrackingState>(std::move(onChange));
    {
        ObservationScopeEntry entry(state);
        read();
    }
    state->finishReading();
    return ObservationTracking(std::move(state));
}

}  // namespace vantely::runtime
