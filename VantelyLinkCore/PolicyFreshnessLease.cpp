/*
 * Turns a lifetime into an absolute deadline once, at creation, so that later checks only compare
 * instants.
 */
#include "VantelyLinkCore/PolicyFreshnessLease.hpp"

namespace vantely {

std::optional<PolicyFreshnessLease> PolicyFreshnessLease::make(std::uint64_t revision, PersistentAccessMode realm,
                                                               runtime::ContinuousInstant issuedAt, Duration lifetime) {
    // Rejecting out-of-range lifetimes before the addition keeps the deadline after `issuedAt` and
    // at most 300 s away.
    if (lifetime <= Duration::zero() || lifetime > maximumLifetime) return std::nullopt;
    return PolicyFreshnessLease(revision, realm, issuedAt, issuedAt + lifetime);
}

bool PolicyFreshnessLease::isFresh(runtime::ContinuousInstant instant, PersistentAccessMode realm,
                                   std::uint64_t revision) const {
    // Issued at 1000 s for 300 s, a lease is fresh at 1000 s but no longer at 1300 s.
    return realm == realm_ && revision == revision_ && instant >= issuedAt_ && instant < deadline_;
}

}  // namespace vantely
