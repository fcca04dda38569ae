#include "VantelyLinkMapping/RequestPipeline.hpp"

#include <utility>

namespace vantely {

namespace asio = runtime::asio;

void RequestPipeline::enqueue(Work work) {
    tail_.withLock([&](runtime::Task<void>& tail) {
        // Started under the lock so that the tail always names the newest unit.
        tail = runtime::spawn(executor_, [previous = tail, work = std::move(work)]() mutable -> asio::awaitable<void> {
            if (previous) {
                auto joining = previous.join();
                co_await std::move(joining);
                previous = {};
            }
            auto running = work();
            co_await std::move(running);
        });
    });
}

}  // namespace vantely
