// The main of every test executable: GoogleTest's own, with its output
// unbuffered and a watchdog against hangs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/TestWatchdog.hpp"

int main(int argc, char** argv) {
    // A process killed for a hang still leaves every line it printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    ::testing::InitGoogleMock(&argc, argv);
    vantely::testing::TestWatchdog watchdog(vantely::testing::testWatchdogLimit());
    return RUN_ALL_TESTS();
}
