// The main of the Qt test executables that need a real window system: a
// private Xvfb display with openbox, started before the one application
// object of the process (on the xcb platform) and stopped after it, then
// GoogleTest's run with unbuffered output and the hang watchdog.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>

#include "tests/support/TestWatchdog.hpp"
#include "tests/support/XvfbDisplay.hpp"

// The X keyboard library copies names out of its server replies with
// strndup, bounded but not NUL-terminated: legal, yet the sanitizer's strict
// string checks (which the test runs use) report it. Only that library's
// calls are let through.
extern "C" const char* __asan_default_suppressions() { return "interceptor_via_lib:libxkbcommon-x11.so\n"; }
// The D-Bus library keeps a buffer of the session bus connection Qt's xcb
// platform opens until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    ::testing::InitGoogleMock(&argc, argv);
    // Listing the tests (CTest's discovery after each build) needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    vantely::testing::XvfbDisplay display;
    if (auto failure = display.start()) {
        std::fprintf(stderr, "no display for the tests: %s\n", failure->c_str());
        return 1;
    }
    ::setenv("DISPLAY", display.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 1;
    {
        // Closed before the display goes: Qt ends the process when its X
        // connection breaks.
        QApplication application(argc, argv);
        vantely::testing::TestWatchdog watchdog(vantely::testing::testWatchdogLimit());
        result = RUN_ALL_TESTS();
    }
    display.stop();
    return result;
}
