// Two instances of the program, an owner and a claimant in homes of their
// own, pair through their windows against the service stand-in on
// loopback: the owner's invitation link goes through the clipboard, both
// show the same code, and the owner's approval makes the claimant a member.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/integration/LinkDesktop/LinkDesktopTesting.hpp"
#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely::testing {
namespace {

class LinkDesktopPairing : public LinkDesktopTest {
protected:
    /// A laptop's display: the pairing sheet must fit on it.
    static constexpr int screenHeight = 800;
    std::string screen() const override { return "1280x" + std::to_string(screenHeight) + "x24"; }

    /// The text a QR reader finds in the picture at `path`; empty when none.
    std::string scanned(const std::filesystem::path& path) const {
        auto found = session_.run({"zbarimg", "--raw", "-q", path.string()});
        if (!found.output.empty() && found.output.back() == '\n') found.output.pop_back();
        return found.output;
    }

    /// Where the window `id`'s content ends, in display rows; -1 when unknown.
    int bottomOf(const std::string& id) const {
        // xwininfo, not xdotool: under a reparenting window manager xdotool
        // counts the title bar twice.
        const auto geometry = session_.run({"xwininfo", "-id", id});
        int y = -1, height = -1;
        std::istringstream lines(geometry.output);
        for (std::string line; std::getline(lines, line);) {
            const auto value = line.substr(line.find(':') + 1);
            if (line.find("Absolute upper-left Y:") != std::string::npos) y = std::stoi(value);
            if (line.find("  Height:") != std::string::npos) height = std::stoi(value);
        }
        return y >= 0 && height > 0 ? y + height : -1;
    }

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
    const auto sheet = windowTitled("Pair a Device");
    ASSERT_FALSE(sheet.empty());
    const int bottom = bottomOf(sheet);
    EXPECT_GT(bottom, 0);
    EXPECT_LE(bottom, screenHeight) << "the sheet, footer and all, on the display";
    EXPECT_TRUE(showsIn(ownerApp, "Only devices you approve here can reach this computer.", "label"));
    // The code as the window shows it reads as the link it copied.
    EXPECT_EQ(scanned(screenshot("desktop-pairing-2-invitation")), link);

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
