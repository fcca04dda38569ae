/*
 * Drives the transfer manifest through sequences of entries listed parents first, and checks
 * either which entry is refused and with what case, or what the counts come to. The table test
 * states its expectations in the same result type that the driving function returns, so actual and
 * expected results compare field by field. Admission depends on the entries before, so each
 * sequence starts from a fresh manifest. Two further tests look inside between entries: at the
 * stack of open directories with the names taken in each, and at what a refusal leaves behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "VantelyFiles/RemoteFileTreeLimits.hpp"
#include "VantelyFiles/RemoteTransferManifest.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using ManifestKind = RemoteTransferItem::Kind;

// Plain data, so that a row can also state what the two helpers below never build, such as a
// directory with a byte count of 1.
struct ManifestStep {
    std::string name;
    std::int64_t depth;
    ManifestKind kind;
    std::int64_t byteCount;
};

// With no size given the file is empty, so rows about names, shape or item count stay clear of the
// byte limit.
ManifestStep manifestFile(std::string name, std::int64_t depth, std::int64_t bytes = 0) {
    return {std::move(name), depth, ManifestKind::file, bytes};
}

ManifestStep manifestDirectory(std::string name, std::int64_t depth) {
    return {std::move(name), depth, ManifestKind::directory, 0};
}

/// What a whole sequence ends in: the failing step and its case, or the
/// counts once every step was admitted.
struct ManifestResult {
    // Counted from 0. It is empty exactly when `failure` is empty, as the two helpers below set
    // both or neither.
    std::optional<std::size_t> failingStep;
    std::optional<RemoteFileTransferError> failure;
    // The three counts stay 0 in a failed result, also when earlier steps were admitted. A failing
    // row therefore proves nothing about how far the manifest had counted.
    std::int64_t fileCount = 0;
    std::int64_t directoryCount = 0;
    std::int64_t byteCount = 0;
};

ManifestResult manifestFailsAt(std::size_t step, RemoteFileTransferError failure) { return {step, failure}; }

ManifestResult manifestAdmitsAll(std::int64_t files, std::int64_t directories, std::int64_t bytes) {
    return {std::nullopt, std::nullopt, files, directories, bytes};
}

// Stops at the first refusal, so steps after it are not run and the manifest is dropped. What a
// refusal does to the manifest itself is checked by the last test instead.
ManifestResult admitManifestSteps(const RemoteFileTreeLimits& limits, const std::vector<ManifestStep>& steps) {
    RemoteTransferManifest manifest(limits);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        const auto failure = testing::failureCaseOf<RemoteFileTransferError>(
            [&] { manifest.admit(step.name, step.depth, step.kind, step.byteCount); });
        if (failure) return manifestFailsAt(i, *failure);
    }
    // The item count has no field in the result, so its agreement with the other two is checked
    // here, for sequences admitted whole.
    EXPECT_EQ(manifest.itemCount(), manifest.fileCount() + manifest.directoryCount());
    return manifestAdmitsAll(manifest.fileCount(), manifest.directoryCount(), manifest.byteCount());
}

// One letter is one byte, so the path lengths worked out below are exact.
std::string manifestName(char letter, std::size_t bytes) { return std::string(bytes, letter); }

TEST(RemoteTransferManifest, AdmissionTable) {
    struct Row {
        const char* label;
        RemoteFileTreeLimits limits;
        std::vector<ManifestStep> steps;
        ManifestResult result;
    };
    const auto standard = RemoteFileTreeLimits::defaultLimits();
    // The limits are total bytes, items and depth, in that order. Depth counts from 0 at the root,
    // so a limit of 0 still leaves room for a single root entry.
    const auto smallest = RemoteFileTreeLimits::create(0, 1, 0);
    // Depth 1 is allowed here so that only the item limit can refuse the second entry. With a
    // depth limit of 0 the same `tooLarge` could come from the depth, and the row would prove
    // nothing.
    const auto oneItemDeep = RemoteFileTreeLimits::create(0, 1, 1);
    const auto tenBytes = RemoteFileTreeLimits::create(10, 10000, 64);
    const auto depthOne = RemoteFileTreeLimits::create(1000, 10000, 1);
    // The root directory counts as an item: root, "a" and "b" fill the three places and "c" is
    // refused, though it has no bytes.
    const auto threeItems = RemoteFileTreeLimits::create(1000, 3, 64);
    // Names and separators: 255 + 1 + 255 + 1 + 255 + 1 + 100 + 1 + 154 = 1023 bytes.
    const std::vector<ManifestStep> longDirectories = {
        manifestDirectory(manifestName('r', 255), 0), manifestDirectory(manifestName('m', 255), 1),
        manifestDirectory(manifestName('n', 255), 2), manifestDirectory(manifestName('o', 100), 3)};
    // Copies the four directories for each row and adds to the copy. The next entry is either a
    // child of the last directory, at depth 4, or its sibling, at depth 3. The directories and
    // their separators take 3 * 256 + 101 = 869 bytes, so a child name of 154 bytes gives 1023 and
    // one of 155 gives 1024. A sibling of 255 bytes gives 768 + 255 = 1023, which fits only if the
    // 100-byte directory and its separator have left the path.
    const auto below = [&](std::vector<ManifestStep> more) {
        auto steps = longDirectories;
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    // Limits are inclusive: 6 + 4 bytes fill a limit of 10, after which an empty file still passes
    // and one byte more does not. Under a depth limit of 1, the directory at depth 1 passes and
    // the file at depth 2 fails. Broken limits and negative sizes give `tooLarge`, a broken tree
    // shape gives `invalidContent`, and bad, clashing or overlong names give `invalidPath`. A
    // change that reorders the checks can alter which case is reported when an entry breaks two
    // rules.
    const Row rows[] = {
        {"the smallest limits admit one empty file", smallest, {manifestFile("only", 0)}, manifestAdmitsAll(1, 0, 0)},
        {"the smallest limits refuse a byte",
         smallest,
         {manifestFile("only", 0, 1)},
         manifestFailsAt(0, RemoteFileTransferError::tooLarge)},
        {"one item refuses a second",
         oneItemDeep,
         {manifestDirectory("root", 0), manifestFile("a", 1)},
         manifestFailsAt(1, RemoteFileTransferError::tooLarge)},
        {"a file has no children",
         standard,
         {manifestFile("f", 0), manifestFile("a", 1)},
         manifestFailsAt(1, RemoteFileTransferError::invalidContent)},
        {"a first entry at depth 1",
         standard,
         {manifestFile("a", 1)},
         manifestFailsAt(0, RemoteFileTransferError::invalidContent)},
        {"a second root",
         standard,
         {manifestDirectory("root", 0), manifestFile("a", 0)},
         manifestFailsAt(1, RemoteFileTransferError::invalidContent)},
        {"a skipped level",
         standard,
         {manifestDirectory("root", 0), manifestFile("a", 2)},
         manifestFailsAt(1, RemoteFileTransferError::invalidContent)},
        {"a directory with bytes",
         standard,
         {manifestDirectory("root", 0), {"d", 1, ManifestKind::directory, 1}},
         manifestFailsAt(1, RemoteFileTransferError::invalidContent)},
        {"a negative size",
         standard,
         {manifestDirectory("root", 0), manifestFile("a", 1, -1)},
         manifestFailsAt(1, RemoteFileTransferError::tooLarge)},
        {"depth past the limit",
         depthOne,
         {manifestDirectory("root", 0), manifestDirectory("d", 1), manifestFile("a", 2)},
         manifestFailsAt(2, RemoteFileTransferError::tooLarge)},
        {"a name breaking the rule",
         standard,
         {manifestDirectory("root", 0), manifestFile("a:b", 1)},
         manifestFailsAt(1, RemoteFileTransferError::invalidPath)},
        {"a root name breaking the rule",
         standard,
         {manifestDirectory("..", 0)},
         manifestFailsAt(0, RemoteFileTransferError::invalidPath)},
        {"names differing in case alone",
         standard,
         {manifestDirectory("root", 0), manifestFile("read.me", 1), manifestFile("READ.ME", 1)},
         manifestFailsAt(2, RemoteFileTransferError::invalidPath)},
        // Folded, "README.ME" is "readme.me": a letter more than "read.me".
        {"names differing in more than case",
         standard,
         {manifestDirectory("root", 0), manifestFile("read.me", 1), manifestFile("README.ME", 1)},
         manifestAdmitsAll(2, 1, 0)},
        {"precomposed and decomposed forms",
         standard,
         {manifestDirectory("root", 0), manifestFile("caf\u00E9", 1), manifestFile("cafe\u0301", 1)},
         manifestFailsAt(2, RemoteFileTransferError::invalidPath)},
        {"a decomposed capital and a precomposed small letter",
         standard,
         {manifestDirectory("root", 0), manifestFile("E\u0301t\u00E9", 1), manifestFile("\u00E9t\u00E9", 1)},
         manifestFailsAt(2, RemoteFileTransferError::invalidPath)},
        {"the same names in different directories",
         standard,
         {manifestDirectory("root", 0), manifestDirectory("one", 1), manifestFile("read.me", 2),
          manifestDirectory("two", 1), manifestFile("READ.ME", 2)},
         manifestAdmitsAll(2, 3, 0)},
        {"a child named like its directory",
         standard,
         {manifestDirectory("Root", 0), manifestDirectory("root", 1), manifestFile("ROOT", 2)},
         manifestAdmitsAll(1, 2, 0)},
        {"a closed directory's name stays taken in its parent",
         standard,
         {manifestDirectory("root", 0), manifestDirectory("a", 1), manifestFile("x", 2), manifestFile("b", 1),
          manifestFile("A", 1)},
         manifestFailsAt(4, RemoteFileTransferError::invalidPath)},
        {"6 and 4 bytes of 10",
         tenBytes,
         {manifestDirectory("root", 0), manifestFile("a", 1, 6), manifestFile("b", 1, 4)},
         manifestAdmitsAll(2, 1, 10)},
        {"a third byte-sized file past 10 bytes",
         tenBytes,
         {manifestDirectory("root", 0), manifestFile("a", 1, 6), manifestFile("b", 1, 4), manifestFile("c", 1, 1)},
         manifestFailsAt(3, RemoteFileTransferError::tooLarge)},
        {"an empty file once 10 bytes are taken",
         tenBytes,
         {manifestDirectory("root", 0), manifestFile("a", 1, 6), manifestFile("b", 1, 4), manifestFile("c", 1, 0)},
         manifestAdmitsAll(3, 1, 10)},
        {"empty files up to the item limit",
         threeItems,
         {manifestDirectory("root", 0), manifestFile("a", 1), manifestFile("b", 1), manifestFile("c", 1)},
         manifestFailsAt(3, RemoteFileTransferError::tooLarge)},
        {"a relative path of 1023 bytes", standard, below({manifestFile(manifestName('f', 154), 4)}),
         manifestAdmitsAll(1, 4, 0)},
        {"a relative path of 1024 bytes", standard, below({manifestFile(manifestName('f', 155), 4)}),
         manifestFailsAt(4, RemoteFileTransferError::invalidPath)},
        {"a closed directory no longer counts in the path", standard,
         below({manifestFile(manifestName('f', 154), 4), manifestFile(manifestName('g', 255), 3)}),
         manifestAdmitsAll(2, 4, 0)},
    };
    for (const auto& row : rows) {
        // The expectations below are the same lines for every row, so only this label tells which
        // row failed.
        SCOPED_TRACE(row.label);
        const auto result = admitManifestSteps(row.limits, row.steps);
        EXPECT_EQ(result.failingStep, row.result.failingStep);
        EXPECT_EQ(result.failure, row.result.failure);
        EXPECT_EQ(result.fileCount, row.result.fileCount);
        EXPECT_EQ(result.directoryCount, row.result.directoryCount);
        EXPECT_EQ(result.byteCount, row.result.byteCount);
    }
}

// Follows the stack through four entries. A file never joins the stack, it only takes a name in
// the directory it lies in.
TEST(RemoteTransferManifest, ParentsFollowTheOpenDirectories) {
    RemoteTransferManifest manifest(RemoteFileTreeLimits::defaultLimits());
    EXPECT_TRUE(manifest.parents().empty());
    manifest.admit("root", 0, ManifestKind::directory, 0);
    manifest.admit("a", 1, ManifestKind::directory, 0);
    manifest.admit("X", 2, ManifestKind::file, 3);
    // Has to stop the test on a mismatch, since the next lines index into the stack.
    ASSERT_EQ(manifest.parents().size(), 2u);
    EXPECT_EQ(manifest.parents()[0].name, "root");
    EXPECT_EQ(manifest.parents()[0].children, (std::unordered_set<std::string>{"a"}));
    EXPECT_EQ(manifest.parents()[1].name, "a");
    // Names taken are kept folded: "X" is stored as "x", which is how a later "x" would be found
    // to clash.
    EXPECT_EQ(manifest.parents()[1].children, (std::unordered_set<std::string>{"x"}));
    // An entry at depth 1 can only lie in the root, so it closes "a" and leaves one open
    // directory. The root keeps the name "a" as taken.
    manifest.admit("b", 1, ManifestKind::file, 2);
    ASSERT_EQ(manifest.parents().size(), 1u);
    EXPECT_EQ(manifest.parents()[0].children, (std::unordered_set<std::string>{"a", "b"}));
    // Closing a directory subtracts nothing: 3 + 2 bytes, and root, "a", "X" and "b" as items.
    EXPECT_EQ(manifest.byteCount(), 5);
    EXPECT_EQ(manifest.itemCount(), 4);
}

TEST(RemoteTransferManifest, ARefusalBeforeClosingLeavesTheManifestAsItWas) {
    RemoteTransferManifest manifest(RemoteFileTreeLimits::create(10, 10000, 64));
    manifest.admit("root", 0, ManifestKind::directory, 0);
    manifest.admit("a", 1, ManifestKind::directory, 0);
    // Depth 1 matters here. Had the entry been admitted, it would have closed "a", so two open
    // directories afterwards show that the size, 11 of 10 bytes, was refused before anything was
    // closed.
    EXPECT_THROW(manifest.admit("big", 1, ManifestKind::file, 11), RemoteFileTransferFailure);
    EXPECT_EQ(manifest.parents().size(), 2u);
    EXPECT_EQ(manifest.itemCount(), 2);
    EXPECT_EQ(manifest.byteCount(), 0);
}

}  // namespace
}  // namespace vantely
