// A test executable for the watchdog's tests: one test that ends, and one
// whose body and a thread of its own both wait for ever.

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

[[gnu::noinline]] void hangingHelperThread(std::shared_future<void> never) { never.wait(); }

[[gnu::noinline]] void hangingTestBody(std::shared_future<void> never) { never.wait(); }

TEST(Hanging, Ends) { SUCCEED(); }

TEST(Hanging, NeverEnds) {
    std::promise<void> promise;
    std::shared_future<void> never = promise.get_future().share();
    std::thread helper(hangingHelperThread, never);
    hangingTestBody(never);
    helper.join();
}

}  // namespace
