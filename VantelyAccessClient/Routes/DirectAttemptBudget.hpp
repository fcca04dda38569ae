#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"

namespace vantely {

/// Bounds the direct dials of the process, since each opens an outgoing
/// connection to an address a remote party chose: at most 4 outstanding,
/// at most 32 admissions in any 60 seconds, at most 4 of them for one host
/// route. Releasing a ticket frees a concurrency slot, never the history.
/// Any thread: a lock that is never held across an await guards the ledger,
/// so an attempt that takes or gives back a ticket waits for no other strand.
class DirectAttemptBudget {
public:
    static constexpr std::size_t largestActiveCount = 4;
    static constexpr std::size_t largestRecentCount = 32;
    static constexpr std::size_t largestRecentCountPerRoute = 4;
    static constexpr auto window = std::chrono::seconds(60);

    explicit DirectAttemptBudget(std::function<runtime::ContinuousInstant()> now = runtime::ContinuousClock::now);

    /// The one budget of the process, shared by every connect plan, relay
    /// route and direct stage; made on first use.
    static std::shared_ptr<DirectAttemptBudget> shared();

    /// A new ticket; PairingError::capacity when any bound is reached (the
    /// refused attempt is not recorded; admissions 60 s old or older are
    /// forgotten either way).
    UUID admit(const AccessRoute& route);
    /// Frees the ticket's slot; an unknown or released ticket does nothing.
    /// Never waits, so a task being cancelled gives its ticket back too.
    void release(const UUID& ticket);

    /// Outstanding tickets (tests check that nothing outlives a race).
    std::size_t activeCount() const;

private:
    struct Ledger {
        std::set<UUID> active;
        std::vector<std::pair<runtime::ContinuousInstant, AccessRoute>> attempts;
    };

    std::function<runtime::ContinuousInstant()> now_;
    runtime::LockedState<Ledger> ledger_;
};

}  // namespace vantely
