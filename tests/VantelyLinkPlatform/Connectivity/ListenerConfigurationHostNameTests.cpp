/*
 * Checks how a host's display name is chosen: the pretty name in the machine-info file first, then
 * the kernel's host name, then the fixed name "Mac". The sources are passed in as a file path and
 * a function, so the tests can vary both without touching the real system. The chosen name is also
 * followed into the identity given out by a signer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Keychain/InMemoryKeychainItemStore.hpp"
#include "VantelyLinkPlatform/Connectivity/DeviceIdentityStore.hpp"
#include "VantelyLinkPlatform/Connectivity/HostDisplayName.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

/// A machine-info file of the test's own (none when `text` is absent) and a
/// kernel host name.
std::string displayNameWith(const std::optional<std::string>& text, const std::string& systemName) {
    // The temporary directory has to outlive the lookup, which reads the file by path; the name is
    // returned as a string of its own.
    TemporaryDirectory directory;
    if (text) directory.write("machine-info", *text);
    HostNameSources sources{directory.file("machine-info"), [systemName] { return systemName; }};
    return hostDisplayName(sources);
}

TEST(ListenerConfigurationHostName, PrefersThePrettyNameThenTheKernelsThenMac) {
    // The assignment line comes first and the padding is a comment, so reading even the start of
    // this file would give "Long". Getting the kernel name instead shows that an oversized file is
    // ignored as a whole and not cut off at the bound.
    const std::string longFile = "PRETTY_HOSTNAME=Long\n" + std::string(HostNameSources::maximumMachineInfoLength, '#');
    std::string fullFile = "PRETTY_HOSTNAME=Full\n";
    // Subtracting the length of the first line makes the file exactly as long as the bound, which
    // is still allowed.
    fullFile += std::string(HostNameSources::maximumMachineInfoLength - fullFile.size(), '#');
    struct Case {
        const char* label;
        std::optional<std::string> machineInfo;
        std::string systemName;
        std::string expected;
    };
    // An unusable pretty name, whether empty or not valid UTF-8, falls through to the kernel name,
    // and a later empty assignment cancels an earlier one. The kernel name is held to the same
    // test: the bytes C0 AF are an overlong form that UTF-8 forbids, so that row ends at "Mac".
    const Case cases[] = {
        {"double-quoted pretty name", "PRETTY_HOSTNAME=\"Studio Mac\"\n", "studio", "Studio Mac"},
        {"single-quoted keeps backslashes", "PRETTY_HOSTNAME='A\\B'\n", "studio", "A\\B"},
        {"bare value with an escape", "PRETTY_HOSTNAME=Desk\\ Top", "studio", "Desk Top"},
        {"among other keys, spaces around", "CHASSIS=laptop\n  PRETTY_HOSTNAME = \"Lab\" \nLOCATION=x\n", "s", "Lab"},
        {"the last assignment wins", "PRETTY_HOSTNAME=One\nPRETTY_HOSTNAME=Two\n", "studio", "Two"},
        {"commented out", "#PRETTY_HOSTNAME=Hidden\n;PRETTY_HOSTNAME=Also\n", "studio", "studio"},
        {"empty pretty name", "PRETTY_HOSTNAME=\"\"\n", "studio", "studio"},
        {"cleared by a later empty one", "PRETTY_HOSTNAME=One\nPRETTY_HOSTNAME=\n", "studio", "studio"},
        {"not UTF-8", "PRETTY_HOSTNAME=\"\xff\xfe\"\n", "studio", "studio"},
        {"a file exactly at the bound is read", fullFile, "studio", "Full"},
        {"a file past the bound is not read", longFile, "studio", "studio"},
        {"no file", std::nullopt, "studio", "studio"},
        {"no file, no kernel name", std::nullopt, "", "Mac"},
        {"no pretty name, no kernel name", "CHASSIS=desktop\n", "", "Mac"},
        {"kernel name not UTF-8", std::nullopt, "\xc0\xaf", "Mac"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayNameWith(c.machineInfo, c.systemName), c.expected) << c.label;
}

TEST(ListenerConfigurationHostName, AMachineInfoThatIsNoRegularFileCountsAsAbsent) {
    TemporaryDirectory directory;
    // A directory takes the file's place, so the path exists but cannot be read as a file; with an
    // empty kernel name only the last fallback remains.
    std::filesystem::create_directory(directory.file("machine-info"));
    HostNameSources sources{directory.file("machine-info"), [] { return std::string(); }};
    EXPECT_EQ(hostDisplayName(sources), "Mac");
}

TEST(ListenerConfigurationHostName, WithoutANameTheSignersDeviceIsCalledMac) {
    runtime::testing::TestLoop loop;
    auto identities =
        DeviceIdentityStore::create(std::string(DeviceIdentityStore::identityService),
                                    std::make_shared<keychain::InMemoryKeychainItemStore>(), loop.executor());
    // Run to completion before the signer is requested, so that an identity is already there; the
    // in-memory store starts out without one.
    loop.run(identities->loadOrCreate());
    auto signer = identities->signer(displayNameWith(std::nullopt, ""), false);
    EXPECT_EQ(loop.run(signer.identity()).name, "Mac");
}

TEST(ListenerConfigurationHostName, TheSystemSourcesAlwaysGiveAName) {
    // Only a non-empty result is required, since the actual name depends on the machine running
    // the test.
    EXPECT_FALSE(hostDisplayName().empty());
    EXPECT_EQ(HostNameSources::system().machineInfo, "/etc/machine-info");
}

}  // namespace
}  // namespace vantely::testing
