#pragma once

#include <functional>

namespace vantely {

/// The lease under which a host session may write to the Screen Sharing
/// server. The host gateway owns the real one; this is all a write permit
/// relies on.
class HostSessionAdmission {
public:
    virtual ~HostSessionAdmission() = default;

    /// Under the admission's lock: while the admission is open and admits the
    /// current time, runs `body` and returns true. Once its deadline has
    /// passed it marks itself closed, releases the lock, runs its close
    /// action once and returns false; closed, it returns false. `body` runs
    /// with the lock held, so it must only hand bytes over, never wait.
    virtual bool withAdmission(const std::function<void()>& body) = 0;
};

}  // namespace vantely
