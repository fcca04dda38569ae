#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessClient/Records/HostSessionAdmission.hpp"
#include "VantelyAccessProtocol/HostAccessMessages.hpp"

namespace vantely {

/// One admitted host session as the authority hands it out; every renewal
/// hands out a new lease with the same ticket and the same admission, so
/// closing the admission through any copy of any lease ends the session.
struct HostSessionLease {
    /// The id of the challenge whose proof admitted the session.
    UUID id;
    /// The controlling device.
    UUID deviceID;
    /// This host's identity in the device group.
    UUID hostID;
    HostAccessRealm realm = HostAccessRealm::user;
    /// The group's revision when the lease was granted or renewed.
    std::uint64_t revision = 0;
    /// The policy's freshness deadline at grant or renewal.
    runtime::ContinuousInstant deadline;
    /// Drawn once per admitted session: tells the live session's leases from
    /// a stale copy under the same id.
    UUID ticket;
    std::shared_ptr<HostSessionAdmission> admission;

    bool withAdmission(const std::function<void()>& body) const { return admission->withAdmission(body); }
};

}  // namespace vantely
