#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"

namespace vantely {

/// Bounds the direct dials of the process, since each opens an outgoing
/// connection to an address a remote party chose: at most 4 outstanding,
/// at most 32 admissions in any 60 seconds, at most 4 of them for one host
/// route. Releasing a ticket frees a concurrency slot, never the history.
/// An actor: every operation runs on its own strand.
class DirectAttemptBudget {
public:
    static constexpr std::size_t largestActiveCount = 4;
    static constexpr std::size_t largestRecentCount = 32;
    static constexpr std::size_t largestRecentCountPerRoute = 4;
    static constexpr auto window = std::chrono::seconds(60);

    explicit DirectAttemptBudget(const runtime::asio::any_io_executor& executor,
                                 std::function<runtime::ContinuousInstant()> now = runtime::ContinuousClock::now);

    /// The one budget of the process, shared by every connect plan, relay
    /// route and direct stage; made on first use.
    static std::shared_ptr<DirectAttemptBudget> shared();

    /// A new ticket; PairingError::capacity when any bound is reached (the
    /// refused attempt is not recorded; admissions 60 s old or older are
    /// forgotten either way).
    runtime::asio::awaitable<UUID> admit(AccessRoute route);
    /// Frees the ticket's slot, also for a caller being cancelled (the usual
    /// time to give one back); an unknown or released ticket does nothing.
    runtime::asio::awaitable<void> release(UUID ticket);

    /// Outstanding tickets (tests check that nothing outlives a race).
    runtime::asio::awaitable<std::size_t> activeCount() const;

private:
    runtime::Actor actor_;
    std::function<runtime::ContinuousInstant()> now_;
    std::set<UUID> active_;
    std::vector<std::pair<runtime::ContinuousInstant, AccessRoute>> attempts_;
};

}  // namespace vantely
