/*
 * Checks that two progress values are equal only when the phase, the completed bytes and the total
 * bytes all match.
 */
#include <gtest/gtest.h>

#include "VantelyClipboard/RemoteClipboardProgress.hpp"

namespace vantely {
namespace {

TEST(RemoteClipboardProgressEquality, ComparesEveryField) {
    using Phase = RemoteClipboardProgress::Phase;
    const RemoteClipboardProgress progress{Phase::transferring, 3, 10};
    struct Row {
        const char* label;
        RemoteClipboardProgress other;
        bool equal;
    };
    // Each unequal row changes a single field of {transferring, 3, 10}, so a comparison that
    // skipped that field would fail its row.
    const Row rows[] = {
        {"the same fields", {Phase::transferring, 3, 10}, true},
        {"another phase", {Phase::preparing, 3, 10}, false},
        {"other completed bytes", {Phase::transferring, 4, 10}, false},
        {"other total bytes", {Phase::transferring, 3, 11}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(progress == row.other, row.equal);
    }
}

}  // namespace
}  // namespace vantely
