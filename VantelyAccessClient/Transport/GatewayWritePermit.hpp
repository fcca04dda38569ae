#pragma once

#include <functional>
#include <memory>

#include "VantelyAccessClient/Records/HostSessionAdmission.hpp"

namespace vantely {

/// What a write to the Screen Sharing side needs: either a session admission,
/// under whose lock the write happens while the admission is open, or an
/// explicit statement that the write is unrestricted. There is no default
/// permit, so no code path ends up unrestricted by omission.
class GatewayWritePermit {
public:
    /// Allows every write: for sides that are not bound to a host session.
    static GatewayWritePermit unrestricted() { return GatewayWritePermit(nullptr); }
    /// Allows writes only while `admission` is open; it must not be null.
    static GatewayWritePermit admittedBy(std::shared_ptr<HostSessionAdmission> admission);

    /// The admission, or null for an unrestricted permit.
    const std::shared_ptr<HostSessionAdmission>& admission() const { return admission_; }

    /// Runs `write` and returns true when the permit allows it now; otherwise
    /// returns false without running it. With an admission the write runs
    /// under the admission's lock, so it cannot interleave with its closing.
    bool perform(const std::function<void()>& write) const;

private:
    explicit GatewayWritePermit(std::shared_ptr<HostSessionAdmission> admission) : admission_(std::move(admission)) {}

    std::shared_ptr<HostSessionAdmission> admission_;
};

}  // namespace vantely
