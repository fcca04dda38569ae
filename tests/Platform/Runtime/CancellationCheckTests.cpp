#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <future>
#include <string>
#include <utility>

#include "Platform/Runtime/CancellationCheck.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::runtime {
namespace {

using testing::TestLoop;

/// What `co_await throwIfCancelled()` did: "returned", "TaskCancelled" or "other".
asio::awaitable<std::string> checked() {
    try {
        co_await throwIfCancelled();
        co_return "returned";
    } catch (const TaskCancelled&) {
        co_return "TaskCancelled";
    } catch (...) {
        co_return "other";
    }
}

TEST(CancellationCheck, ThrowsTaskCancelledAsSoonAsTheTasksTokenIsCancelled) {
    TestLoop loop;
    auto seen = loop.run([]() -> asio::awaitable<std::pair<std::string, std::string>> {
        auto before = co_await checked();
        auto token = co_await currentCancellation();
        token.cancel();
        // Asio hears of the cancellation only through a post to this strand,
        // which cannot run before this coroutine next suspends: the token alone tells.
        auto after = co_await checked();
        co_return std::pair{before, after};
    });
    EXPECT_EQ(seen.first, "returned");
    EXPECT_EQ(seen.second, "TaskCancelled");
}

TEST(CancellationCheck, ReturnsOutsideATask) {
    TestLoop loop;
    auto outside = asio::co_spawn(loop.executor(), checked(), asio::use_future);
    ASSERT_EQ(outside.wait_for(testing::safetyTimeout), std::future_status::ready);
    EXPECT_EQ(outside.get(), "returned");
}

}  // namespace
}  // namespace vantely::runtime
