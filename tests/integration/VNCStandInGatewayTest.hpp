#pragma once

// The stand-in host of StandInGatewayTest in front of Xvnc on a free
// loopback port: the real Screen Sharing server for tests that take a
// viewer's picture. It skips its test when Xvnc cannot start; a subclass's
// SetUp returns when IsSkipped() or HasFatalFailure().

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "tests/integration/StandInGatewayTest.hpp"
#include "tests/integration/VNCServer.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

class VNCStandInGatewayTest : public StandInGatewayTest {
protected:
    TemporaryDirectory directory;
    std::uint16_t vncPort = freeLoopbackPort();
    std::optional<VNCServer> vnc;

    std::uint16_t screenSharingPort() const override { return vncPort; }

    void SetUp() override {
        auto display = freeDisplay();
        if (!display) GTEST_SKIP() << "no free X display number between :40 and :99 for Xvnc";
        vnc.emplace(*display, vncPort, directory.file("Xvnc.log"));
        if (!vnc->waitUntilListening())
            GTEST_SKIP() << "Xvnc could not start on :" << *display << ": " << directory.read("Xvnc.log");
        StandInGatewayTest::SetUp();
    }
};

}  // namespace vantely::testing
