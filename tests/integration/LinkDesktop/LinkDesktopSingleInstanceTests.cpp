// One window application per user: a later launch with a benchmark link,
// as a clicked link starts one, hands the link to the running program and
// exits, and the running one turns to its network tests.

#include <gtest/gtest.h>

#include <chrono>

#include "tests/integration/LinkDesktop/LinkDesktopTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

class LinkDesktopSingleInstance : public LinkDesktopTest {};

TEST_F(LinkDesktopSingleInstance, ALaterLaunchHandsItsLinkOverAndTheFirstOpensTheNetworkTests) {
    auto& first = startLink({});
    ASSERT_TRUE(shows("Vantely Link", "frame"));
    ASSERT_TRUE(shows("Devices", "label")) << "a fresh window shows the devices";

    auto& second = launchAgain(first, {"vantely-benchmark://bench.example/first"});
    EXPECT_EQ(second.waitForExit(30s), 0) << "the later launch only hands its link over";
    ASSERT_TRUE(shows("Network Tests", "dialog")) << "the network tests sheet";
    EXPECT_TRUE(shows("Settings", "label")) << "over the settings destination";
    screenshot("desktop-single-instance-network-tests");

    auto& third = launchAgain(first, {"vantely-benchmark://bench.example/second"});
    EXPECT_EQ(third.waitForExit(30s), 0);
    EXPECT_TRUE(shows("Network Tests", "dialog")) << "a second link keeps the sheet open";
    EXPECT_TRUE(first.running());
    EXPECT_EQ(first.stop(), 0);
}

}  // namespace
}  // namespace vantely::testing
