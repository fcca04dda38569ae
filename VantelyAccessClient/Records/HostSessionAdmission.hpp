#pragma once

#include <functional>
#include <mutex>

#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"

namespace vantely {

/// The gate of one admitted host session: every write to the Screen Sharing
/// side, and every step of the session's owners, asks it first. It admits
/// while the continuous clock is before its deadline and the wall clock kept
/// pace with the continuous clock since its anchor (HostAccessTime's drift
/// rule); once it finds otherwise, or is closed, it stays closed for good.
///
/// Shared by reference between the host's authority (which creates, renews
/// and removes it), the gateway connection and the native bridge. Its close
/// action runs exactly once, after the lock is released, on the thread that
/// closed it; dropping the last reference does not run it.
class HostSessionAdmission {
public:
    struct State {
        bool closed = false;
        /// When the admission was granted or last renewed.
        HostAccessTime anchor;
        /// The first instant that no longer admits.
        runtime::ContinuousInstant deadline;

        /// The admission test for `now`, without side effects.
        bool admits(const HostAccessTime& now) const;
    };

    /// `closeAdmission` may be empty.
    HostSessionAdmission(State initial, HostAccessClock clock, std::function<void()> closeAdmission);
    HostSessionAdmission(const HostSessionAdmission&) = delete;
    HostSessionAdmission& operator=(const HostSessionAdmission&) = delete;

    /// Runs `body` under the admission's lock and returns true while the
    /// admission admits the clock's current time. Otherwise returns false
    /// without running it, first closing the admission when the time was the
    /// reason (a closed admission does not read the clock). Because the body
    /// holds the lock, no write interleaves with a close: once close() has
    /// returned, no body runs. So a body only hands bytes over: it never
    /// waits, and never uses this admission.
    bool withAdmission(const std::function<void()>& body);
    /// withAdmission without a body: whether the admission admits now,
    /// closing it when it no longer does.
    bool isAdmitted();
    /// The first instant that no longer admits, as it stands now.
    runtime::ContinuousInstant deadline() const;
    /// Ends the admission; the first call runs the close action.
    void close();
    /// The renewal's move: when the admission admits `now` and `now` is before
    /// `deadline`, anchors it at `now` with that deadline and returns true;
    /// otherwise changes nothing and returns false.
    bool reanchor(const HostAccessTime& now, runtime::ContinuousInstant deadline);

private:
    void finishClosing();

    // A plain mutex rather than LockedState: the body of withAdmission runs
    // under the lock by design, which LockedState's rule forbids.
    mutable std::mutex mutex_;
    State state_;
    const HostAccessClock clock_;
    const std::function<void()> closeAdmission_;
};

}  // namespace vantely
