#include "VantelyAccessClient/Routes/DirectAttemptBudget.hpp"

#include <algorithm>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

DirectAttemptBudget::DirectAttemptBudget(const runtime::asio::any_io_executor& executor,
                                         std::function<runtime::ContinuousInstant()> now)
    : actor_(executor), now_(std::move(now)) {}

std::shared_ptr<DirectAttemptBudget> DirectAttemptBudget::shared() {
    static const auto budget = std::make_shared<DirectAttemptBudget>(traversalExecutor());
    return budget;
}

runtime::asio::awaitable<UUID> DirectAttemptBudget::admit(AccessRoute route) {
    return actor_.run([this, route = std::move(route)]() -> runtime::asio::awaitable<UUID> {
        const auto now = now_();
        // Forgetting old admissions holds even when this one is refused.
        std::erase_if(attempts_, [&](const auto& attempt) { return now - attempt.first >= window; });
        const auto forRoute = std::count_if(attempts_.begin(), attempts_.end(),
                                            [&](const auto& attempt) { return attempt.second == route; });
        require(active_.size() < largestActiveCount && attempts_.size() < largestRecentCount &&
                    static_cast<std::size_t>(forRoute) < largestRecentCountPerRoute,
                PairingError::capacity);
        UUID ticket = UUID::random();
        active_.insert(ticket);
        attempts_.emplace_back(now, route);
        co_return ticket;
    });
}

runtime::asio::awaitable<void> DirectAttemptBudget::release(UUID ticket) {
    return actor_.run([this, ticket]() -> runtime::asio::awaitable<void> {
        active_.erase(ticket);
        co_return;
    });
}

runtime::asio::awaitable<std::size_t> DirectAttemptBudget::activeCount() const {
    return actor_.run([this]() -> runtime::asio::awaitable<std::size_t> { co_return active_.size(); });
}

}  // namespace vantely
