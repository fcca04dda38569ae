/*
 * Checks the snapshot streams the experience hands out: what a new stream starts with, what a slow
 * reader misses, and when a stream finishes. previewStreamNext turns the asynchronous read into a
 * plain call by running the Qt loop. A stream holds one unread value, and asking for another
 * stream finishes the earlier one.
 */
#include <gtest/gtest.h>

#include <optional>

#include "tests/VantelyUI/Qt/PreviewExperienceTesting.hpp"

namespace vantely {
namespace {

using SnapshotStream = runtime::SubscriberStream<RemoteDesktopSnapshot>;

/// The stream's next value, or nothing once it is finished.
std::optional<RemoteDesktopSnapshot> previewStreamNext(const SnapshotStream& stream) {
    std::optional<RemoteDesktopSnapshot> value;
    // The coroutine writes into the local value by reference, so the function waits for the task
    // before returning it.
    auto task = runtime::spawn(runtime::MainActor::executor(), [&]() -> runtime::asio::awaitable<void> {
        value = co_await stream.next();
    });
    EXPECT_TRUE(testing::processEventsUntil([&] { return task.isFinished(); })) << "the stream gave nothing";
    return value;
}

TEST(PreviewRemoteDesktopExperienceStream, ANewStreamStartsWithTheCurrentSnapshotEvenWhenIdle) {
    testing::PreviewExperienceRig rig(RemoteDesktopPreviewScenario::desktop);
    auto stream = rig.experience->snapshots();
    const auto first = previewStreamNext(stream);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->phase, RemoteConnectionPhase::idle);
    EXPECT_EQ(*first, rig.snapshot());
}

TEST(PreviewRemoteDesktopExperienceStream, AReaderKeepsOnlyTheNewestPublishedSnapshot) {
    testing::PreviewExperienceRig rig(RemoteDesktopPreviewScenario::networkFailure);
    auto stream = rig.experience->snapshots();
    // connect() publishes connecting and failed before anything is read. With the initial idle
    // that makes three values, of which the reader gets the last and skips two.
    rig.experience->connect(testing::previewTestRequest());
    const auto newest = previewStreamNext(stream);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->phase, RemoteConnectionPhase::failed);
    EXPECT_EQ(stream.skippedCount(), 2u) << "idle and connecting were replaced unread";
}

TEST(PreviewRemoteDesktopExperienceStream, ASecondStreamFinishesTheFirstWhichCannotUnregisterIt) {
    testing::PreviewExperienceRig rig(RemoteDesktopPreviewScenario::desktop);
    std::optional<SnapshotStream> first = rig.experience->snapshots();
    auto second = rig.experience->snapshots();
    EXPECT_EQ(previewStreamNext(*first)->phase, RemoteConnectionPhase::idle) << "what it held before finishing";
    EXPECT_FALSE(previewStreamNext(*first)) << "finished";
    // Takes the initial idle snapshot, so the next read of this stream has to come from a later
    // publication.
    previewStreamNext(second);

    // Drops the finished stream while the second is registered. If its cleanup removed whichever
    // stream is current, the read below would not see the new connection.
    first.reset();
    testing::processPendingEvents();
    rig.experience->connect(testing::previewTestRequest());
    const auto seen = previewStreamNext(second);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->phase, RemoteConnectionPhase::awaitingUserResponse);
}

TEST(PreviewRemoteDesktopExperienceStream, EndingTheOnlyStreamLeavesLaterPublishingHarmless) {
    testing::PreviewExperienceRig rig(RemoteDesktopPreviewScenario::desktop);
    std::optional<SnapshotStream> stream = rig.experience->snapshots();
    stream.reset();
    testing::processPendingEvents();
    // Publishing to nobody is harmless, and a later stream still starts afresh.
    rig.experience->connect(testing::previewTestRequest());
    auto next = rig.experience->snapshots();
    EXPECT_EQ(previewStreamNext(next)->phase, RemoteConnectionPhase::awaitingUserResponse);
}

TEST(PreviewRemoteDesktopExperienceStream, DestroyingTheExperienceFinishesItsStream) {
    testing::PreviewExperienceRig rig(RemoteDesktopPreviewScenario::desktop);
    auto stream = rig.experience->snapshots();
    // Empties the stream first, so the result after the reset can only mean that it finished.
    previewStreamNext(stream);
    rig.experience.reset();
    EXPECT_FALSE(previewStreamNext(stream));
}

}  // namespace
}  // namespace vantely
