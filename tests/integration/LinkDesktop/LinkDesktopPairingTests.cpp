// Two instances of the program, an owner and a claimant in homes of their
// own, pair through their windows against the service stand-in on
// loopback: the owner's invitation link goes through the clipboard, both
// show the same code, and the owner's approval makes the claimant a member.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <fstream>
#include <string>

#include "tests/integration/LinkDesktop/LinkDesktopTesting.hpp"
#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely::testing {
namespace {

class LinkDesktopPairing : public LinkDesktopTest {
protected:
    /// What both instances call this machine: the pretty name of its
    /// machine-info file, else the kernel's host name.
    static std::string machineName() {
        std::ifstream info("/etc/machine-info");
        for (std::string line; std::getline(info, line);) {
            if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
            auto value = line.substr(16);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (!value.empty()) return value;
        }
        std::array<char, 256> name{};
        ::gethostname(name.data(), name.size() - 1);
        return name.data();
    }
};

TEST_F(LinkDesktopPairing, AnOwnerAndAClaimantPairThroughTheirWindows) {
    LoopbackServiceStandIn service;
    ASSERT_TRUE(service.answers());
    const auto& owner = startLinkWithService(service.origin("http"));
    const auto& claimant = startLinkWithService(service.origin("http"));
    const auto ownerApp = instanceOf(owner);
    const auto claimantApp = instanceOf(claimant);

    ASSERT_TRUE(becomesEnabled(ownerApp, "Add Device", "push button")) << "the owner's computer is prepared";
    ASSERT_TRUE(becomesEnabled(claimantApp, "Join Another Group…", "push button"));
    screenshot("desktop-pairing-1-prepared");

    ASSERT_TRUE(pressIn(ownerApp, "Add Device", "push button"));
    ASSERT_TRUE(showsIn(ownerApp, "Pair a Device", "label"));
    ASSERT_TRUE(becomesEnabled(ownerApp, "Copy Link", "push button")) << "the invitation is open";
    ASSERT_TRUE(pressIn(ownerApp, "Copy Link", "push button"));
    std::string link;
    ASSERT_TRUE(eventually([&] {
        return (link = session_.clipboard().value_or("")).find("/join/") != std::string::npos;
    })) << "the copied invitation: "
        << link;
    screenshot("desktop-pairing-2-invitation");

    // The claimant's clipboard is the one the owner's link was read from and is now given back to.
    session_.setClipboard(link);
    ASSERT_TRUE(pressIn(claimantApp, "Join Another Group…", "push button"));
    ASSERT_TRUE(pressIn(claimantApp, "Paste Invitation Link", "push button"));
    ASSERT_TRUE(becomesEnabled(claimantApp, "Join Device Group", "push button"));
    screenshot("desktop-pairing-3-pasted");
    ASSERT_TRUE(pressIn(claimantApp, "Join Device Group", "push button"));

    const std::string spokenCode = R"(\d \d \d   \d \d \d)";
    const auto ownerCode = matching(ownerApp, spokenCode);
    const auto claimantCode = matching(claimantApp, spokenCode);
    ASSERT_FALSE(ownerCode.empty());
    EXPECT_EQ(ownerCode, claimantCode) << "both devices show the same code";
    screenshot("desktop-pairing-4-code");

    ASSERT_TRUE(pressIn(ownerApp, "Allow", "push button"));
    EXPECT_TRUE(showsIn(ownerApp, "Device Paired", "label"));
    EXPECT_TRUE(showsIn(claimantApp, "Device Paired", "label")) << "the claimant learns of the approval";
    screenshot("desktop-pairing-5-complete");
    EXPECT_TRUE(showsIn(ownerApp, "This Computer", "label")) << "the owner's group now has a second member";
    EXPECT_TRUE(showsIn(ownerApp, machineName(), "label"))
        << "the owner's devices list the claimant, named after the machine";
}

}  // namespace
}  // namespace vantely::testing
