#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyLinkCore/PersistentAccessMode.hpp"

namespace vantely {

/// A promise that a policy revision stays fresh for one mode during a bounded
/// time of the continuous clock.
class PolicyFreshnessLease {
public:
    using Duration = runtime::ContinuousClock::duration;

    /// The longest lifetime a lease may have.
    static constexpr Duration maximumLifetime = std::chrono::seconds(300);

    /// A lease from `issuedAt` for `lifetime`; none unless the lifetime is in
    /// (0, maximumLifetime].
    static std::optional<PolicyFreshnessLease> make(std::uint64_t revision, PersistentAccessMode realm,
                                                    runtime::ContinuousInstant issuedAt, Duration lifetime);

    std::uint64_t revision() const { return revision_; }
    PersistentAccessMode realm() const { return realm_; }
    runtime::ContinuousInstant issuedAt() const { return issuedAt_; }
    /// The end of validity, itself excluded.
    runtime::ContinuousInstant deadline() const { return deadline_; }

    /// Whether the lease vouches for `revision` in `realm` at `instant`.
    bool isFresh(runtime::ContinuousInstant instant, PersistentAccessMode realm, std::uint64_t revision) const;

private:
    PolicyFreshnessLease(std::uint64_t revision, PersistentAccessMode realm, runtime::ContinuousInstant issuedAt,
                         runtime::ContinuousInstant deadline)
        : revision_(revision), realm_(realm), issuedAt_(issuedAt), deadline_(deadline) {}

    std::uint64_t revision_;
    PersistentAccessMode realm_;
    runtime::ContinuousInstant issuedAt_;
    runtime::ContinuousInstant deadline_;
};

}  // namespace vantely
