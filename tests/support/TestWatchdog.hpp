#pragma once

// A hung test executable would otherwise end in CTest's kill with not a word
// of where it stood. The watchdog gives each run of the tests (each
// --gtest_repeat iteration) a time limit; past it, it prints the test that
// is running and every thread's stack to standard error, then aborts.

#include <chrono>
#include <memory>
#include <thread>

namespace vantely::testing {

/// VANTELY_TEST_WATCHDOG_SECONDS, zero turning the watchdog off; by default
/// 540 s, a minute before the timeout test.sh gives CTest.
std::chrono::seconds testWatchdogLimit();

class TestWatchdog {
public:
    /// Starts watching (nothing, for a zero limit) and adds the listener
    /// that tells it which test runs; once GoogleTest is initialised.
    explicit TestWatchdog(std::chrono::seconds limit);
    /// Stops watching and joins the watchdog's thread.
    ~TestWatchdog();
    TestWatchdog(const TestWatchdog&) = delete;
    TestWatchdog& operator=(const TestWatchdog&) = delete;

private:
    struct State;
    class Listener;

    static void watch(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace vantely::testing
