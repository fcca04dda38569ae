/*
 * Keeps outstanding tickets and recent admissions in one ledger, so that checking the bounds and
 * recording a new ticket are a single step under its lock. Giving a ticket back touches the
 * outstanding set alone: a dial that ends quickly still counts towards the recent bounds.
 */
#include "VantelyAccessClient/Routes/DirectAttemptBudget.hpp"

#include <algorithm>

#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

DirectAttemptBudget::DirectAttemptBudget(std::function<runtime::ContinuousInstant()> now) : now_(std::move(now)) {}

std::shared_ptr<DirectAttemptBudget> DirectAttemptBudget::shared() {
    static const auto budget = std::make_shared<DirectAttemptBudget>();
    return budget;
}

UUID DirectAttemptBudget::admit(const AccessRoute& route) {
    // Outside the lock, which calls nothing out: the clock is the caller's (virtual in tests).
    const auto now = now_();
    const UUID ticket = UUID::random();
    const bool admitted = ledger_.withLock([&](Ledger& ledger) {
        auto& [active, attempts] = ledger;
        // Forgetting old admissions holds even when this one is refused.
        std::erase_if(attempts, [&](const auto& attempt) { return now - attempt.first >= window; });
        const auto forRoute = std::count_if(attempts.begin(), attempts.end(),
                                            [&](const auto& attempt) { return attempt.second == route; });
        // With 3 recent admissions for this route a fourth passes, as 3 >= 4 is false. A fifth is
        // refused until the oldest is 60 s old, even if all four tickets were released.
        if (active.size() >= largestActiveCount || attempts.size() >= largestRecentCount ||
            static_cast<std::size_t>(forRoute) >= largestRecentCountPerRoute)
            return false;
        active.insert(ticket);
        attempts.emplace_back(now, route);
        return true;
    });
    require(admitted, PairingError::capacity);
    return ticket;
}

void DirectAttemptBudget::release(const UUID& ticket) {
    ledger_.withLock([&](Ledger& ledger) { ledger.active.erase(ticket); });
}

std::size_t DirectAttemptBudget::activeCount() const {
    return ledger_.withLock([](const Ledger& ledger) { return ledger.active.size(); });
}

}  // namespace vantely
