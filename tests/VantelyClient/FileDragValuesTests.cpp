/*
 * Checks the plain values that a file drag passes around, without running any drag or transfer.
 * Two concerns run through the tests: printed text must not reveal file names, and equality must
 * notice a difference in each field. Most tests hold a base value against a table of rows that
 * depart from it in one respect, so a failing label names the field at fault. The capabilities get
 * a crosswise check instead, because their long row of positional flags is easy to mix up.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "VantelyClient/RemoteFileBatchProgress.hpp"
#include "VantelyClient/RemoteFileDragSnapshot.hpp"
#include "VantelyClient/RemoteFileItemOutcome.hpp"
#include "VantelyClient/RemoteFileTransferCapabilities.hpp"

// The file drag's plain values: what a drag snapshot shows of itself, the
// capabilities' parameter order, and the records of a batch.

namespace vantely {
namespace {

// Goes through the type's own stream operator, so a value type without one does not compile here.
template <class Value>
std::string fileDragPrinted(const Value& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(FileDragValues, SnapshotPrintsItsPhaseAndNoName) {
    // The snapshot holds real names on purpose: the exact text expected below leaves no room for a
    // name or even for their number.
    const RemoteFileDragSnapshot dragging{RemoteFileDragSnapshot::Phase::dragging, {"payroll.xlsx", "notes"}};
    EXPECT_EQ(fileDragPrinted(dragging), "RemoteFileDragSnapshot(dragging)");
    // GoogleTest prints values through this path in failure messages, so the redaction has to hold
    // here as well as for a direct stream.
    EXPECT_EQ(::testing::PrintToString(dragging), "RemoteFileDragSnapshot(dragging)");
    EXPECT_EQ(fileDragPrinted(RemoteFileDragSnapshot{}), "RemoteFileDragSnapshot(idle)");
}

TEST(FileDragValues, SnapshotsCompareThePhaseAndEveryNameInOrder) {
    using Phase = RemoteFileDragSnapshot::Phase;
    const RemoteFileDragSnapshot base{Phase::dragging, {"a", "b"}};
    struct Row {
        const char* label;
        RemoteFileDragSnapshot other;
        bool equal;
    };
    // The shorter list is a prefix of the base's names, which catches a comparison that stops at
    // the end of the shorter one.
    const std::vector<Row> rows = {
        {"the same", {Phase::dragging, {"a", "b"}}, true},
        {"another phase", {Phase::dropping, {"a", "b"}}, false},
        {"names swapped", {Phase::dragging, {"b", "a"}}, false},
        {"one name fewer", {Phase::dragging, {"a"}}, false},
        {"a name differing in case", {Phase::dragging, {"a", "B"}}, false},
    };
    for (const auto& row : rows) EXPECT_EQ(base == row.other, row.equal) << row.label;
}

TEST(FileDragValues, CapabilitiesTakeTheirParametersInTheirOwnOrder) {
    using Caps = RemoteFileTransferCapabilities;
    // One parameter set at a time, by position: each lands in its own field only.
    struct Row {
        const char* parameter;
        Caps capabilities;
        // A pointer to the getter lets one loop read a different flag for each row.
        bool (Caps::*field)() const;
    };
    const std::vector<Row> rows = {
        {"canSend", Caps(true, false, false, 0, false, 0, false, false, false), &Caps::canSend},
        {"canRequest", Caps(false, true, false, 0, false, 0, false, false, false), &Caps::canRequest},
        {"canChooseInFinder", Caps(false, false, true, 0, false, 0, false, false, false), &Caps::canChooseInFinder},
        {"supportsDirectories", Caps(false, false, false, 0, true, 0, false, false, false),
         &Caps::supportsDirectories},
        {"supportsPause", Caps(false, false, false, 0, false, 0, true, false, false), &Caps::supportsPause},
        {"canDragToRemote", Caps(false, false, false, 0, false, 0, false, true, false), &Caps::canDragToRemote},
        {"canDragFromRemote", Caps(false, false, false, 0, false, 0, false, false, true), &Caps::canDragFromRemote},
    };
    const Caps none(false, false, false, 0, false, 0, false, false, false);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.parameter);
        // Seven rows against seven getters give 49 checks, and the getter must return true just
        // where both loops stand on the same row. The addresses tell this, so both loops have to
        // iterate by reference over the same vector.
        for (const auto& other : rows) EXPECT_EQ((row.capabilities.*other.field)(), &row == &other) << other.parameter;
        EXPECT_NE(row.capabilities, none);
    }
    // 17179869184 is 2 to the power 34, so a byte limit squeezed into 32 bits would come back as
    // 0.
    const Caps sized(false, false, false, 17179869184, false, 10000, false, false, false);
    EXPECT_EQ(sized.maximumBytes(), 17179869184);
    EXPECT_EQ(sized.maximumBatchItems(), 10000);
    // The same two numbers with their places swapped must give a different value, so neither limit
    // can stand in for the other.
    EXPECT_NE(sized, Caps(false, false, false, 10000, false, 17179869184, false, false, false));
}

TEST(FileDragValues, ItemOutcomesPrintRedacted) {
    using Outcome = RemoteFileItemOutcome<std::string>;
    // One outcome of each kind, since the text must not even tell success from failure.
    const std::vector<Outcome> outcomes = {
        Outcome::completed("secret-name.pdf"),
        Outcome::failed(RemoteFileTransferFailure::remoteFailure(17)),
        Outcome::notAttempted(RemoteFileTransferFailure(RemoteFileTransferError::tooLarge)),
    };
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(fileDragPrinted(outcome), "RemoteFileItemOutcome(redacted)");
        EXPECT_EQ(::testing::PrintToString(outcome), "RemoteFileItemOutcome(redacted)");
    }
    // Redaction touches the printed form only: the error inside stays readable and comparable. The
    // pointer refers into the vector, which outlives it.
    const auto* failed = std::get_if<Outcome::Failed>(&outcomes[1].outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, RemoteFileTransferFailure::remoteFailure(17));
}

TEST(FileDragValues, BatchProgressComparesEveryFieldAndAbsentOnlyToAbsent) {
    const RemoteFileBatchProgress base{1, 3, 1, 4096, 12288, RemoteFileTransferProgress{}};
    struct Row {
        const char* label;
        RemoteFileBatchProgress other;
        bool equal;
    };
    // An absent optional is a value of its own. A total of nullopt differs from 12288, and no
    // current item differs from an item whose progress is default-constructed. The last row has
    // progress on both sides and differs inside it, so comparing presence alone would not be
    // enough.
    const std::vector<Row> rows = {
        {"the same", {1, 3, 1, 4096, 12288, RemoteFileTransferProgress{}}, true},
        {"another index", {2, 3, 1, 4096, 12288, RemoteFileTransferProgress{}}, false},
        {"another count", {1, 4, 1, 4096, 12288, RemoteFileTransferProgress{}}, false},
        {"another finished count", {1, 3, 2, 4096, 12288, RemoteFileTransferProgress{}}, false},
        {"other bytes", {1, 3, 1, 4097, 12288, RemoteFileTransferProgress{}}, false},
        {"total unknown", {1, 3, 1, 4096, std::nullopt, RemoteFileTransferProgress{}}, false},
        {"between items", {1, 3, 1, 4096, 12288, std::nullopt}, false},
        {"item finalizing",
         {1, 3, 1, 4096, 12288, RemoteFileTransferProgress{RemoteFileTransferProgress::Phase::finalizing, 0, 0}},
         false},
    };
    for (const auto& row : rows) EXPECT_EQ(base == row.other, row.equal) << row.label;
}

}  // namespace
}  // namespace vantely
