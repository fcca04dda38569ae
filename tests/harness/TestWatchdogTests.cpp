// The test executables' watchdog, met as a hung test run meets it: a child
// test executable with a short limit reports the test that runs and the
// stacks of its threads, then aborts; one that ends in time hears nothing
// of it.

#include "tests/support/TestWatchdog.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

/// The hanging-tests executable running the tests `filter` picks, with a
/// two-second watchdog; standard error joins the output.
ProcessResult runHangingTests(const std::string& filter) {
    return runProcess({"env", "VANTELY_TEST_WATCHDOG_SECONDS=2", "sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                       VANTELY_HANGING_TESTS, "--gtest_filter=" + filter});
}

TEST(TestWatchdog, AHungTestIsNamedWithEveryThreadsStackAndTheRunAborts) {
    ProcessResult result = runHangingTests("Hanging.NeverEnds");
    EXPECT_EQ(result.exitCode, 128 + SIGABRT);
    EXPECT_NE(result.output.find("[ WATCHDOG ] Running: Hanging.NeverEnds, for "), std::string::npos) << result.output;
    // The stacks of the test's body, of the thread it started and of the watchdog itself.
    for (const char* frame : {"hangingTestBody", "hangingHelperThread", "TestWatchdog::watch"})
        EXPECT_NE(result.output.find(frame), std::string::npos) << frame << " missing from:\n" << result.output;
    EXPECT_NE(result.output.find("[ WATCHDOG ] Aborting."), std::string::npos) << result.output;
}

TEST(TestWatchdog, ARunThatEndsInTimeHearsNothingOfIt) {
    ProcessResult result = runHangingTests("Hanging.Ends");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("WATCHDOG"), std::string::npos) << result.output;
}

TEST(TestWatchdog, TheLimitComesFromTheEnvironmentAndZeroTurnsItOff) {
    struct Case {
        const char* value;
        std::chrono::seconds limit;
    };
    const char* configured = std::getenv("VANTELY_TEST_WATCHDOG_SECONDS");
    const std::optional<std::string> previous = configured ? std::optional<std::string>(configured) : std::nullopt;
    for (const Case& c : {Case{nullptr, std::chrono::seconds(540)}, Case{"", std::chrono::seconds(540)},
                          Case{"3", std::chrono::seconds(3)}, Case{"0", std::chrono::seconds(0)},
                          Case{"-1", std::chrono::seconds(540)}, Case{"3s", std::chrono::seconds(540)}}) {
        if (c.value)
            setenv("VANTELY_TEST_WATCHDOG_SECONDS", c.value, 1);
        else
            unsetenv("VANTELY_TEST_WATCHDOG_SECONDS");
        EXPECT_EQ(testWatchdogLimit(), c.limit) << (c.value ? c.value : "(unset)");
    }
    if (previous)
        setenv("VANTELY_TEST_WATCHDOG_SECONDS", previous->c_str(), 1);
    else
        unsetenv("VANTELY_TEST_WATCHDOG_SECONDS");
}

}  // namespace
}  // namespace vantely::testing
