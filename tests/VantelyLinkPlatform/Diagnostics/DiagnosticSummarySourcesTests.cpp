/*
 * Checks where a diagnostic summary gets its facts: the system version taken from a kernel release
 * string, the digest of a file, and the live values of this machine and program. The first two are
 * tested with fixed input, and the last is compared with what `uname` and the application defaults
 * report.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <regex>
#include <string>

#include "Platform/Crypto/Hashing.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticSummarySources.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticSummary.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

// Reading stops at the first part that is no number, and the remaining places stay 0. In
// "6.99999999999999999999.3" the second part overflows, so the 3 is dropped too and the result is
// 6, 0, 0. The largest 64-bit value still fits.
TEST(DiagnosticSummarySources, SystemVersionIsTheReleasesFirstThreeNumbers) {
    const struct {
        std::string release;
        std::array<std::int64_t, 3> expected;
    } rows[] = {
        {"6.1.0-18-amd64", {6, 1, 0}},
        {"6.1-rc2", {6, 1, 0}},
        {"6.18.44-fc-v2633", {6, 18, 44}},
        {"1.2.3.4", {1, 2, 3}},
        {"5", {5, 0, 0}},
        {"6..1", {6, 0, 0}},
        {"6.-1.2", {6, 0, 0}},
        {"6.99999999999999999999.3", {6, 0, 0}},
        {"9223372036854775807.1.2", {9223372036854775807, 1, 2}},
        {"x6.1", {0, 0, 0}},
        {"", {0, 0, 0}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DiagnosticSummarySources::systemVersionOfRelease(row.release), row.expected) << row.release;
}

TEST(DiagnosticSummarySources, FileDigestStreamsTheWholeFile) {
    testing::TemporaryDirectory folder;
    std::string large;
    // Running numbers keep the text from repeating, so a piece lost, doubled or swapped changes
    // the digest. The length passes 3 MiB by a little, which leaves an incomplete last piece.
    for (std::size_t i = 0; large.size() < 3 * 1024 * 1024 + 17; ++i) large += std::to_string(i);
    folder.write("large", large);
    folder.write("empty", "");
    // The empty file has the SHA-256 of no bytes, while a path that cannot be read as a file gives
    // no digest.
    const struct {
        std::string label;
        std::string path;
        std::optional<std::string> expected;
    } rows[] = {
        {"several pieces", folder.file("large"), hexEncode(crypto::sha256(viewOf(large)))},
        {"empty", folder.file("empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"missing", folder.file("missing"), std::nullopt},
        {"a folder", folder.path(), std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(DiagnosticSummarySources::fileDigest(row.path), row.expected) << row.label;
}

TEST(DiagnosticSummarySources, LiveSourcesDescribeThisMachineAndProgram) {
    utsname kernel{};
    ASSERT_EQ(::uname(&kernel), 0);
    const auto summary = LinkDiagnosticSummary::collect(std::nullopt, {});
    EXPECT_EQ(summary.version, defaults::applicationShortVersion());
    EXPECT_EQ(summary.build, defaults::applicationBuildVersion().value_or("unknown"));
    ASSERT_EQ(summary.systemVersion.size(), 3u);
    // `stoll` stops at the first character that is no digit, so a release such as "6.1.0" yields
    // 6.
    EXPECT_EQ(summary.systemVersion[0], std::stoll(kernel.release)) << kernel.release;
    // With its terminating zero, the kernel's version takes at most 64 bytes to be reported.
    EXPECT_EQ(summary.systemBuild, std::strlen(kernel.version) < 64 ? std::string(kernel.version) : "unknown");
    ASSERT_TRUE(summary.nativeGuestBinarySHA256);
    EXPECT_TRUE(std::regex_match(*summary.nativeGuestBinarySHA256, std::regex("[0-9a-f]{64}")));
    EXPECT_TRUE(summary.testPolicy);
}

}  // namespace
}  // namespace vantely
