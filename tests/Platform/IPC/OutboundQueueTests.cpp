/*
 * Checks the queue of frames waiting to be sent to one connection, without any socket. Replies
 * keep their order and all of them stay, while at most one state waits: a newer one drops the
 * older and joins at the back. Headers count towards the byte bound along with documents, and a
 * refused frame changes nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/IPC/OutboundQueue.hpp"

namespace vantely::ipc {
namespace {

OutboundFrame frameOf(FrameKind kind, std::uint32_t number, std::size_t documentBytes, char fill) {
    return makeFrame(kind, number, std::make_shared<const std::string>(documentBytes, fill));
}

/// What leaves the queue, as "kind number fill" words.
std::vector<std::string> drain(OutboundQueue& queue) {
    // Byte 4 of the header shows the kind and byte 8 the number, which is enough for numbers below
    // 256. The first document byte tells apart frames that share both.
    std::vector<std::string> written;
    while (auto frame = queue.takeNext())
        written.push_back(std::to_string(frame->header[4]) + " " + std::to_string(frame->header[8]) + " " +
                          frame->document->substr(0, 1));
    return written;
}

TEST(OutboundQueueTest, ANewerStateTakesTheWaitingOnesPlaceAfterTheRepliesBeforeIt) {
    OutboundQueue queue(1000);
    ASSERT_TRUE(queue.replaceState(frameOf(FrameKind::pushedState, 0, 10, 'a')));
    ASSERT_TRUE(queue.addReply(frameOf(FrameKind::reply, 1, 10, 'r')));
    ASSERT_TRUE(queue.replaceState(frameOf(FrameKind::pushedState, 0, 20, 'b')));
    ASSERT_TRUE(queue.addReply(frameOf(FrameKind::reply, 2, 10, 's')));
    // State `a` is gone, so the documents left are 10 + 20 + 10 = 40 bytes, plus three headers.
    EXPECT_EQ(queue.queuedBytes(), 3 * frameHeaderBytes + 40);
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"2 1 r", "3 0 b", "2 2 s"}));
    EXPECT_EQ(queue.queuedBytes(), 0u);
}

TEST(OutboundQueueTest, NothingPassesTheBoundAndWhatIsRefusedLeavesTheQueueAsItWas) {
    struct Case {
        const char* label;
        FrameKind kind;
        std::size_t documentBytes;
        bool accepted;
    };
    // Queued before each row: a state and a reply of 9 + 32 bytes each, bound 100.
    const Case cases[] = {
        {"a reply that fills the bound", FrameKind::reply, 9, true},
        {"a reply one byte past it", FrameKind::reply, 10, false},
        {"a state that fills the bound once the waiting one leaves", FrameKind::pushedState, 50, true},
        {"a state one byte larger", FrameKind::pushedState, 51, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        OutboundQueue queue(100);
        ASSERT_TRUE(queue.replaceState(frameOf(FrameKind::pushedState, 0, 32, 'a')));
        ASSERT_TRUE(queue.addReply(frameOf(FrameKind::reply, 1, 32, 'r')));
        OutboundFrame frame = frameOf(row.kind, 9, row.documentBytes, 'n');
        bool accepted = row.kind == FrameKind::reply ? queue.addReply(frame) : queue.replaceState(frame);
        EXPECT_EQ(accepted, row.accepted);
        // Before the row 82 bytes wait. A reply has 18 left: 9 of header and 9 of document. A
        // state first frees the 41 bytes of the old one, leaving 59: 9 of header and 50 of
        // document.
        EXPECT_EQ(queue.queuedBytes(), row.accepted ? 100u : 82u);
    }
}

}  // namespace
}  // namespace vantely::ipc
