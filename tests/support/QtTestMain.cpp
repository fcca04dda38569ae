// The main of every Qt test executable: the one application object of the
// process, on the offscreen platform unless the environment names another,
// then GoogleTest's run with unbuffered output and the hang watchdog.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include <cstdio>

#include "tests/support/TestWatchdog.hpp"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleMock(&argc, argv);
    QApplication application(argc, argv);
    vantely::testing::TestWatchdog watchdog(vantely::testing::testWatchdogLimit());
    return RUN_ALL_TESTS();
}
