#pragma once

#include "Platform/Runtime/LockedState.hpp"

namespace vantely {

/// The process's admission counts, shared by every connection: a burst of
/// clients or requests costs a refusal, never unbounded tasks or core calls.
/// Any thread.
class MappingXPCBudget {
public:
    /// A connection stays counted until the core has handled its end.
    static constexpr int maximumConnections = 4;
    /// Requests admitted and not yet answered, over all connections together.
    static constexpr int maximumRequests = 8;

    /// Counts one more connection, unless the limit is reached.
    bool admitConnection();
    void connectionEnded();
    /// Counts one more request in flight, unless the limit is reached.
    bool admitRequest();
    void requestAnswered();

private:
    struct Counts {
        int connections = 0;
        int requests = 0;
    };
    runtime::LockedState<Counts> state_;
};

}  // namespace vantely
