/*
 * Checks how a RemoteFileDragItem is made, compared and printed. A table of names goes through
 * create() once per kind and expects either an item that gives its inputs back or invalidPath. A
 * second table compares other items with one fixed directory item. The last tests take an item
 * from a transfer tree and check that its printed text leaves the name out.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "VantelyFiles/RemoteFileDragItem.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "VantelyFiles/RemoteFileTreeLimits.hpp"
#include "VantelyFiles/RemoteTransferItem.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using DragKind = RemoteTransferItem::Kind;

struct DragItemNameCase {
    const char* label;
    std::string name;
    /// Nothing when the item is made.
    std::optional<RemoteFileTransferError> failure;

    friend void PrintTo(const DragItemNameCase& row, std::ostream* out) { *out << row.label; }
};

// The length limit is met from both sides, at 255 and 256 bytes. The accented name ends in a valid
// two-byte UTF-8 sequence, while the byte 0xFF can't occur in UTF-8, so the two rows tell
// non-ASCII names from badly encoded ones.
std::vector<DragItemNameCase> dragItemNameCases() {
    const auto invalid = RemoteFileTransferError::invalidPath;
    return {
        {"plain", "report.pdf", std::nullopt},
        {"hidden", ".profile", std::nullopt},
        {"longest", std::string(255, 'n'), std::nullopt},
        {"accented", "caf\xC3\xA9", std::nullopt},
        {"empty", "", invalid},
        {"dot", ".", invalid},
        {"dot_dot", "..", invalid},
        {"one_byte_too_long", std::string(256, 'n'), invalid},
        {"slash", "a/b", invalid},
        {"backslash", "a\\b", invalid},
        {"colon", "a:b", invalid},
        {"tab", "a\tb", invalid},
        {"delete", "a\x7F", invalid},
        {"not_utf8", "a\xFF", invalid},
    };
}

class DragItemNames : public ::testing::TestWithParam<DragItemNameCase> {};

TEST_P(DragItemNames, FollowTheTransferredNameRule) {
    const DragItemNameCase& row = GetParam();
    for (const DragKind kind : {DragKind::file, DragKind::directory}) {
        SCOPED_TRACE(caseName(kind));
        // Stays empty when create() throws, because the assignment in the lambda is then skipped.
        // A rejected row therefore ends after its failure is compared.
        std::optional<RemoteFileDragItem> made;
        const auto failure = testing::failureCaseOf<RemoteFileTransferError>(
            [&] { made = RemoteFileDragItem::create(row.name, kind); });
        EXPECT_EQ(failure, row.failure);
        if (!made) continue;
        EXPECT_EQ(made->name(), row.name);
        EXPECT_EQ(made->kind(), kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DragItemNames, ::testing::ValuesIn(dragItemNameCases()),
                         [](const auto& info) { return std::string(info.param.label); });

struct DragItemEqualityCase {
    const char* label;
    std::string otherName;
    DragKind otherKind;
    bool equal;
};

class DragItemEquality : public ::testing::TestWithParam<DragItemEqualityCase> {};

TEST_P(DragItemEquality, ComparesNameAndKind) {
    const auto item = RemoteFileDragItem::create("Notes", DragKind::directory);
    const auto other = RemoteFileDragItem::create(GetParam().otherName, GetParam().otherKind);
    EXPECT_EQ(item == other, GetParam().equal);
    // Compared in both orders, so an equality that favours one side would show.
    EXPECT_EQ(other == item, GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(Table, DragItemEquality,
                         ::testing::Values(DragItemEqualityCase{"same", "Notes", DragKind::directory, true},
                                           DragItemEqualityCase{"other_kind", "Notes", DragKind::file, false},
                                           DragItemEqualityCase{"other_case", "notes", DragKind::directory, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DragItemFromTransferItem, TakesTheRootsNameAndKind) {
    // Two entries with different names, so that finding Photos proves the first one was taken and
    // not the last.
    const auto item = RemoteTransferItem::create(
        {{"Photos", 0, DragKind::directory, 0, nullptr}, {"Trips", 1, DragKind::directory, 0, nullptr}},
        RemoteFileTreeLimits::defaultLimits());
    const RemoteFileDragItem dragged(item);
    EXPECT_EQ(dragged.name(), "Photos");
    EXPECT_EQ(dragged.kind(), DragKind::directory);
    EXPECT_EQ(dragged, RemoteFileDragItem::create("Photos", DragKind::directory));
}

TEST(DragItemPrinting, ShowsNoName) {
    std::ostringstream text;
    text << RemoteFileDragItem::create("secret-plans.txt", DragKind::file);
    EXPECT_EQ(text.str(), "RemoteFileDragItem(redacted)");
    // GoogleTest's own printer is checked apart from the stream operator, since a failed
    // expectation prints its values through it.
    EXPECT_EQ(::testing::PrintToString(RemoteFileDragItem::create("secret-plans.txt", DragKind::file)),
              "RemoteFileDragItem(redacted)");
}

}  // namespace
}  // namespace vantely
