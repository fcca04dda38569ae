/*
 * Brings the preview experience to a displayed desktop and checks that its clipboard-content and
 * file-transfer operations still end in the `unsupported` case of their own error type. Each
 * operation sits in a table as a labelled callable; `previewTestRefusal` runs it to its end on the
 * Qt loop and reads the failure it threw. One closing check covers all the refusals together: none
 * may have published a snapshot or changed the current one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VantelyClipboard/RemoteClipboardTransferError.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "tests/VantelyUI/Qt/PreviewExperienceTesting.hpp"

namespace vantely {
namespace {

using testing::PreviewExperienceRig;

/// `operation` with its result dropped, so every refusal runs alike.
template <class Result>
runtime::asio::awaitable<void> previewRefusedDiscarding(runtime::asio::awaitable<Result> operation) {
    // An exception from the awaited operation passes through unchanged, so the caller can still
    // read its type.
    auto running = std::move(operation);
    co_await std::move(running);
}

TEST(PreviewExperienceRefusedOperations, ClipboardContentAndFileTransfersAreUnsupportedEvenWhileDisplaying) {
    PreviewExperienceRig rig(RemoteDesktopPreviewScenario::desktop);
    const auto connection = rig.display();
    const auto before = rig.snapshot();
    // Connecting and answering have filled the log by now; emptied here, it holds only what the
    // refused calls publish.
    rig.takePublished();
    auto& experience = *rig.experience;

    const std::vector<std::pair<std::string, std::function<runtime::asio::awaitable<void>()>>> clipboardTransfers = {
        {"inspect", [&] { return previewRefusedDiscarding(experience.inspectRemoteClipboard(connection)); }},
        {"request", [&] { return previewRefusedDiscarding(experience.requestClipboardContent(connection)); }},
    };
    for (const auto& [label, operation] : clipboardTransfers) {
        SCOPED_TRACE(label);
        // An operation that ends without throwing yields no value, which differs from
        // `unsupported`, so a quiet success fails here too.
        EXPECT_EQ(testing::previewTestRefusal<RemoteClipboardTransferError>(operation()),
                  RemoteClipboardTransferError::unsupported);
    }
    const std::vector<std::pair<std::string, std::function<runtime::asio::awaitable<void>()>>> fileTransfers = {
        {"send items", [&] { return previewRefusedDiscarding(experience.sendItems({}, connection)); }},
        {"drag to remote", [&] { return previewRefusedDiscarding(experience.dragItemsToRemote({}, connection)); }},
        {"drag from remote", [&] { return previewRefusedDiscarding(experience.dragItemsFromRemote({}, connection)); }},
        {"pause", [&] { return experience.pauseTransfers(connection); }},
        {"resume", [&] { return experience.resumeTransfers(connection); }},
        {"cancel", [&] { return experience.cancelTransfers(connection); }},
    };
    for (const auto& [label, operation] : fileTransfers) {
        SCOPED_TRACE(label);
        EXPECT_EQ(testing::previewTestRefusal<RemoteFileTransferError>(operation()),
                  RemoteFileTransferError::unsupported);
    }
    testing::expectPreviewUntouched(rig, before);
}

}  // namespace
}  // namespace vantely
