#pragma once

#include "Platform/Runtime/LockedState.hpp"

namespace vantely {

/// Whether a file drag is still allowed, for code on any thread: the drag
/// control sets it, anyone holding the object may read it. Every read and
/// write takes the lock for that one access only. A new authorization is
/// inactive.
class RemoteFileDragAuthorization final {
public:
    RemoteFileDragAuthorization() = default;

    bool active() const {
        return active_.withLock([](bool active) { return active; });
    }
    void setActive(bool active) {
        active_.withLock([active](bool& current) { current = active; });
    }

private:
    runtime::LockedState<bool> active_{false};
};

}  // namespace vantely
