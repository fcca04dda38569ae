/*
 * Decides under one mutex whether a session may still act, and runs the caller's step inside that
 * same lock. The closed flag only goes from false to true, and the call that flips it runs the
 * close action, so that action cannot run twice. A renewal can move the deadline but cannot reopen
 * a closed gate.
 */
#include "VantelyAccessClient/Records/HostSessionAdmission.hpp"

#include <cmath>

namespace vantely {

bool HostSessionAdmission::State::admits(const HostAccessTime& now) const {
    if (closed || now.instant < anchor.instant) return false;
    // The deadline instant itself no longer admits.
    if (now.instant >= deadline || !std::isfinite(now.wallTime)) return false;
    return now.keepsPaceSince(anchor);
}

HostSessionAdmission::HostSessionAdmission(State initial, HostAccessClock clock, std::function<void()> closeAdmission)
    : state_(std::move(initial)), clock_(std::move(clock)), closeAdmission_(std::move(closeAdmission)) {}

bool HostSessionAdmission::withAdmission(const std::function<void()>& body) {
    {
        std::lock_guard lock(mutex_);
        if (state_.closed) return false;
        if (state_.admits(clock_.read())) {
            if (body) body();
            return true;
        }
        state_.closed = true;
    }
    // The lock is released by now, so the close action may call back into this object without
    // deadlocking.
    finishClosing();
    return false;
}

bool HostSessionAdmission::isAdmitted() { return withAdmission(nullptr); }

runtime::ContinuousInstant HostSessionAdmission::deadline() const {
    std::lock_guard lock(mutex_);
    return state_.deadline;
}

void HostSessionAdmission::close() {
    {
        std::lock_guard lock(mutex_);
        if (state_.closed) return;
        state_.closed = true;
    }
    finishClosing();
}

bool HostSessionAdmission::reanchor(const HostAccessTime& now, runtime::ContinuousInstant deadline) {
    std::lock_guard lock(mutex_);
    // The old deadline is tested first, so a late renewal fails: at 101 against a deadline of 100,
    // asking for 200 returns false.
    if (!state_.admits(now) || now.instant >= deadline) return false;
    state_.anchor = now;
    state_.deadline = deadline;
    return true;
}

void HostSessionAdmission::finishClosing() {
    if (closeAdmission_) closeAdmission_();
}

}  // namespace vantely
