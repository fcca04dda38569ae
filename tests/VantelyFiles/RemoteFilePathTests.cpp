/*
 * Tests the values that bound remote file work: absolute paths, single names, byte limits and tree
 * limits, along with the failure type that refuses them. The tables hold values at a bound and
 * just past it, and read a refusal as its case, invalidPath for paths and tooLarge for limits.
 * Where creation succeeds, the value is read back to show that it was kept as given, neither
 * normalised nor clamped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "VantelyFiles/RemoteFilePath.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "VantelyFiles/RemoteFileTransferLimits.hpp"
#include "VantelyFiles/RemoteFileTreeLimits.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

/// `count` times "é", two UTF-8 bytes each.
std::string accentedPathName(int count) {
    std::string name;
    for (int i = 0; i < count; ++i) name += "\u00E9";
    return name;
}

TEST(RemoteFilePath, PathRulesTable) {
    struct Row {
        const char* label;
        std::string path;
        bool valid;
    };
    // Lengths count the leading slash: 1 + 1022 is the longest path accepted, 1 + 1023 is refused.
    // A piece of 300 bytes passes, so the 255-byte bound on names does not apply inside a path.
    // The zero byte needs the explicit length of 4 to survive. The DEL literal is split because a
    // hex escape takes in every hex digit after it, and "b" is one.
    const Row rows[] = {
        {"the root", "/", true},
        {"a doubled and a trailing slash", "/a//b/", true},
        {"a hidden directory", "/.hidden/x", true},
        {"a colon and a backslash inside", "/a:b\\c", true},
        {"a piece of 300 bytes", "/" + std::string(300, 'p'), true},
        {"1023 bytes", "/" + std::string(1022, 'p'), true},
        {"three dots are a name", "/a/.../b", true},
        {"not absolute", "a/b", false},
        {"empty", "", false},
        {"a dot piece", "/a/./b", false},
        {"a dot-dot piece", "/a/../b", false},
        {"a trailing dot-dot", "/a/..", false},
        {"1024 bytes", "/" + std::string(1023, 'p'), false},
        {"a tab", "/a\tb", false},
        {"a zero byte", std::string("/a\0b", 4), false},
        {"a DEL byte",
         "/a\x7F"
         "b",
         false},
        {"not UTF-8", "/a\xFF", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Stays empty when creation throws, so a refused path cannot pass for one that was kept.
        std::optional<std::string> kept;
        const auto failure =
            testing::failureCaseOf<RemoteFileTransferError>([&] { kept = RemoteFilePath::create(row.path).path(); });
        if (row.valid) {
            EXPECT_EQ(failure, std::nullopt);
            // Compares the exact text: "/a//b/" must keep its doubled and its trailing slash.
            EXPECT_EQ(kept, row.path);
        } else {
            EXPECT_EQ(failure, RemoteFileTransferError::invalidPath);
        }
    }
}

// A name is held to stricter rules than a piece of a path: a colon and a backslash are refused
// here, though "/a:b\\c" is a valid path.
TEST(RemoteFilePath, NameRuleTable) {
    struct Row {
        const char* label;
        std::string name;
        bool valid;
    };
    // The accented rows show that bytes are counted, not letters: 127 letters make 254 bytes, so
    // one more byte reaches 255 and passes, while two make 256 and fail with only 129 characters.
    // In the last row, C3 opens a two-byte sequence that never gets its second byte.
    const Row rows[] = {
        {"a plain name", "report.pdf", true},
        {"a leading dot", ".profile", true},
        {"255 bytes", std::string(255, 'n'), true},
        {"127 two-byte letters and one byte (255 bytes)", accentedPathName(127) + "a", true},
        {"empty", "", false},
        {"a dot", ".", false},
        {"two dots", "..", false},
        {"256 bytes", std::string(256, 'n'), false},
        {"127 two-byte letters and two bytes (256 bytes)", accentedPathName(127) + "ab", false},
        {"a slash", "a/b", false},
        {"a backslash", "a\\b", false},
        {"a colon", "a:b", false},
        {"a tab", "a\tb", false},
        {"a newline", "a\nb", false},
        {"a DEL byte", "a\x7F", false},
        {"not UTF-8", "a\xC3", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(RemoteFilePath::isValidComponent(row.name), row.valid);
    }
}

TEST(RemoteFilePath, EqualityIsByPath) {
    EXPECT_EQ(RemoteFilePath::create("/a/b"), RemoteFilePath::create("/a/b"));
    // Equality compares the text, so a trailing slash makes a different path even though both name
    // the same place.
    EXPECT_NE(RemoteFilePath::create("/a/b"), RemoteFilePath::create("/a/b/"));
}

TEST(RemoteFilePath, PrintsRedacted) {
    const auto path = RemoteFilePath::create("/Users/secret/plan.txt");
    std::ostringstream streamed;
    streamed << path;
    EXPECT_EQ(streamed.str(), "RemoteFilePath(redacted)");
    EXPECT_EQ(::testing::PrintToString(path), "RemoteFilePath(redacted)");
}

TEST(RemoteFileTransferLimits, RangeTable) {
    struct Row {
        const char* label;
        std::int64_t maximumBytes;
        bool valid;
    };
    // The upper bound is 2 to the 40th, 1099511627776, and is itself accepted. Negative values are
    // refused with the same tooLarge case as values above it.
    const Row rows[] = {
        {"zero", 0, true},
        {"one tebibyte", std::int64_t{1099511627776}, true},
        {"one tebibyte and one byte", std::int64_t{1099511627777}, false},
        {"minus one", -1, false},
        {"the smallest value", std::numeric_limits<std::int64_t>::min(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::optional<std::int64_t> kept;
        const auto failure = testing::failureCaseOf<RemoteFileTransferError>(
            [&] { kept = RemoteFileTransferLimits::create(row.maximumBytes).maximumBytes(); });
        // The case is wrapped in an optional so that both arms of the conditional have a common
        // type.
        EXPECT_EQ(failure, row.valid ? std::nullopt : std::optional(RemoteFileTransferError::tooLarge));
        if (row.valid) {
            EXPECT_EQ(kept, row.maximumBytes);
        }
    }
    // 17179869184 is 16 times 2 to the 30th, sixteen gibibytes.
    EXPECT_EQ(RemoteFileTransferLimits::defaultLimits().maximumBytes(), std::int64_t{17179869184});
}

TEST(RemoteFileTreeLimits, RangeTable) {
    struct Row {
        const char* label;
        std::int64_t maximumBytes, maximumItems, maximumDepth;
        bool valid;
    };
    // Each refused row breaks one bound and keeps the other two at their smallest valid values, so
    // the failure points at that bound. The ranges are 0 to 2 to the 40th for bytes, 1 to 100000
    // for items and 0 to 128 for depth; a depth of zero is valid, a count of zero items is not.
    const Row rows[] = {
        {"the smallest limits", 0, 1, 0, true},
        {"the largest limits", std::int64_t{1099511627776}, 100000, 128, true},
        {"bytes past one tebibyte", std::int64_t{1099511627777}, 1, 0, false},
        {"negative bytes", -1, 1, 0, false},
        {"no items", 0, 0, 0, false},
        {"100001 items", 0, 100001, 0, false},
        {"negative items", 0, -1, 0, false},
        {"depth 129", 0, 1, 129, false},
        {"negative depth", 0, 1, -1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto failure = testing::failureCaseOf<RemoteFileTransferError>([&] {
            const auto limits = RemoteFileTreeLimits::create(row.maximumBytes, row.maximumItems, row.maximumDepth);
            // The three getters are checked apart because the factory takes three plain integers,
            // where a swapped pair would still compile.
            EXPECT_EQ(limits.maximumBytes(), row.maximumBytes);
            EXPECT_EQ(limits.maximumItems(), row.maximumItems);
            EXPECT_EQ(limits.maximumDepth(), row.maximumDepth);
        });
        EXPECT_EQ(failure, row.valid ? std::nullopt : std::optional(RemoteFileTransferError::tooLarge));
    }
    EXPECT_EQ(RemoteFileTreeLimits::defaultLimits(), RemoteFileTreeLimits::create(17179869184, 10000, 64));
}

TEST(RemoteFileTransferFailure, EqualityAndTextCarryTheRemoteCodeAlone) {
    const auto remote17 = RemoteFileTransferFailure::remoteFailure(17);
    EXPECT_EQ(remote17, RemoteFileTransferFailure::remoteFailure(17));
    EXPECT_NE(remote17, RemoteFileTransferFailure::remoteFailure(18));
    // Both have a remote code of 0, as a failure without one reports 0 too, so equality has to
    // look at the case as well as the code.
    EXPECT_NE(RemoteFileTransferFailure::remoteFailure(0), RemoteFileTransferFailure(RemoteFileTransferError::busy));
    EXPECT_EQ(remote17.code(), RemoteFileTransferError::remoteFailure);
    EXPECT_EQ(remote17.remoteCode(), 17);
    // Only a remote failure puts its number in the text; the other cases print their name alone.
    EXPECT_STREQ(remote17.what(), "remoteFailure(17)");
    EXPECT_STREQ(RemoteFileTransferFailure(RemoteFileTransferError::unsupportedFileKind).what(), "unsupportedFileKind");
    EXPECT_EQ(RemoteFileTransferFailure(RemoteFileTransferError::tooLarge).remoteCode(), 0);
}

}  // namespace
}  // namespace vantely
