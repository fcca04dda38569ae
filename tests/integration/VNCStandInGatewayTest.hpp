#pragma once

// The stand-in host of StandInGatewayTest in front of Xvnc on a free
// loopback port: the real Screen Sharing server for tests that take a
// viewer's picture. It skips its test when Xvnc cannot start; a subclass's
// SetUp returns when IsSkipped() or HasFatalFailure().

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tests/integration/StandInGatewayTest.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/support/XvncServer.hpp"
#include "tests/integration/VNCViewing.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

class VNCStandInGatewayTest : public StandInGatewayTest {
protected:
    TemporaryDirectory directory;
    std::uint16_t vncPort = unusedLoopbackPort();
    std::optional<XvncServer> vnc;

    std::uint16_t screenSharingPort() const override { return vncPort; }

    void SetUp() override {
        if (auto reason = startXvnc(vnc, vncPort, directory)) GTEST_SKIP() << *reason;
        StandInGatewayTest::SetUp();
    }

    /// vncsnapshot's picture of Xvnc itself, saved as `name`; empty when it failed.
    std::string directPicture(const std::string& name = "direct.jpg") { return vncSnapshot(vncPort, directory.file(name)); }

    /// vncsnapshot's picture through `stream` (a route to Xvnc), which is closed afterwards.
    std::string pictureThrough(GatewayByteStream stream, const std::string& name = "tunnelled.jpg") {
        return testing::pictureThrough(loop, std::move(stream), directory.file(name));
    }
};

}  // namespace vantely::testing
