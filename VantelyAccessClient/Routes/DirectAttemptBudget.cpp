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
    // Tickets come back mostly from attempts being cancelled: the removal is a
    // task of its own, which the caller's cancellation cannot stop before it
    // runs. A caller cancelled while waiting leaves it to finish alone.
    auto removal = runtime::spawn(actor_.executor(), [this, ticket]() -> runtime::asio::awaitable<void> {
        active_.erase(ticket);
        co_return;
    });
    const bool throwing = co_await runtime::asio::this_coro::throw_if_cancelled();
    co_await runtime::asio::this_coro::throw_if_cancelled(false);
    try {
        co_await removal.join();
    } catch (const runtime::TaskCancelled&) {
    }
    co_await runtime::asio::this_coro::throw_if_cancelled(throwing);
}

runtime::asio::awaitable<std::size_t> DirectAttemptBudget::activeCount() const {
    return actor_.run([this]() -> runtime::asio::awaitable<std::size_t> { co_return active_.size(); });
}

}  // namespace vantely
