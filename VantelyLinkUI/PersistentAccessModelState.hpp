#pragma once

#include <optional>
#include <utility>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/Observation.hpp"
#include "VantelyLinkPlatform/Connectivity/WorkerControlError.hpp"
#include "VantelyLinkPlatform/Diagnostics/AfterLoginServiceState.hpp"

namespace vantely {

/// The user operation on persistent access that runs now.
VANTELY_ENUM(PersistentAccessOperation, enabling, pausing)

/// What the persistent-access model knows: the last applied inspection, the
/// running operation and the failure of the last operation.
struct PersistentAccessModelState {
    /// The last applied inspection; none until the first one.
    std::optional<AfterLoginServiceState> service;
    std::optional<PersistentAccessOperation> operation;
    /// Kept until an inspection shows it resolved, or the next operation.
    std::optional<WorkerControlError> actionProblem;
    /// The installation is being reconciled with persistent access switched on.
    bool isUpdatingInstallation = false;

    friend bool operator==(const PersistentAccessModelState&, const PersistentAccessModelState&) = default;
};

/// The state as an observed property. Unlike Observed<T>, every field write
/// tells the readers, even one that stores an equal value; only assigning a
/// whole state equal to the current one is silent.
class PersistentAccessObservedState {
public:
    PersistentAccessObservedState() = default;
    PersistentAccessObservedState(const PersistentAccessObservedState&) = delete;
    PersistentAccessObservedState& operator=(const PersistentAccessObservedState&) = delete;

    /// The value; inside a tracking scope the read is recorded.
    const PersistentAccessModelState& get() const {
        subject_.recordAccess();
        return value_;
    }
    /// Stores a whole state; silent when it equals the current one.
    void assign(PersistentAccessModelState value) {
        if (value_ == value) return;
        value_ = std::move(value);
        subject_.notifyChange();
    }
    /// Writes one field and tells the readers, whatever the value.
    template <class Field, class Value>
    void write(Field PersistentAccessModelState::*field, Value&& value) {
        value_.*field = std::forward<Value>(value);
        subject_.notifyChange();
    }

private:
    PersistentAccessModelState value_;
    mutable runtime::ObservationSubject subject_;
};

}  // namespace vantely
