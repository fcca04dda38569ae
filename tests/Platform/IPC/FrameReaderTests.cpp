/*
 * Tests the reader that turns a stream of bytes into frames, and the layout of the frame header.
 * Streams are built either with the real encoder or by hand with a length and kind that may be
 * wrong, then fed to a fresh reader in chunks of a chosen size. The frames returned and the error
 * that stopped the reading are collected together, so a test can check what came out before a
 * failure. The limits used are small, 10 bytes for a kept document and 20 for a drained one, so
 * that the cases can sit right at the edges.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/IPC/FrameReader.hpp"
#include "Platform/IPC/IPCError.hpp"

namespace vantely::ipc {
namespace {

// The highest byte goes first and each cast keeps only the low eight bits: 7 becomes 0, 0, 0, 7.
Bytes bigEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

/// A frame's bytes as a sender lays them out, whatever its length says.
Bytes rawFrame(std::uint32_t length, std::uint8_t kind, std::uint32_t number, const std::string& document) {
    // The length is written as given and not worked out from the document. A truthful one is 5
    // plus the document's size: one byte of kind and four of number.
    Bytes bytes = bigEndian(length);
    bytes.push_back(kind);
    append(bytes, bigEndian(number));
    append(bytes, viewOf(document));
    return bytes;
}

// Joins the header and the document, which the encoder keeps apart, into the bytes that would go
// over the connection.
Bytes encoded(FrameKind kind, std::uint32_t number, const std::string& document) {
    OutboundFrame frame = makeFrame(kind, number, std::make_shared<const std::string>(document));
    Bytes bytes(frame.header.begin(), frame.header.end());
    append(bytes, viewOf(*frame.document));
    return bytes;
}

// Frames completed before an error are kept beside it.
struct ReadOutcome {
    std::vector<ReceivedFrame> frames;
    std::error_code error;
};

/// Feeds `bytes` in chunks of `chunkSize` bytes.
ReadOutcome readAll(const Bytes& bytes, std::size_t chunkSize, FrameLimits limits = {10, 20}) {
    // A document of up to 10 bytes is returned, one of 11 to 20 is read past and reported without
    // its content, and a longer one is an error.
    FrameReader reader(limits);
    ReadOutcome outcome;
    try {
        for (std::size_t at = 0; at < bytes.size(); at += chunkSize) {
            // The last chunk may be shorter: 11 bytes in chunks of 4 are fed as 4, 4 and 3.
            ByteView chunk = ByteView(bytes).subspan(at, std::min(chunkSize, bytes.size() - at));
            // One chunk can hold several frames or only part of one. The loop relies on `take`
            // moving the view past the bytes it used, and goes on until the chunk is empty.
            while (!chunk.empty())
                if (auto frame = reader.take(chunk)) outcome.frames.push_back(std::move(*frame));
        }
    } catch (const std::system_error& error) {
        outcome.error = error.code();
    }
    return outcome;
}

TEST(FrameReaderTest, FramesAreReadWhateverChunksTheyArriveInAndKeptOrDrainedByTheirLimits) {
    struct Case {
        const char* label;
        Bytes bytes;
        /// Each frame read: kind, number, document (nothing: drained).
        std::vector<std::tuple<FrameKind, std::uint32_t, std::optional<std::string>>> frames;
    };
    // An empty document is present and empty, whereas a drained one is absent; the expected
    // optionals tell the two apart.
    const Case cases[] = {
        {"an empty document", encoded(FrameKind::request, 1, ""), {{FrameKind::request, 1, ""}}},
        {"a document at the kept limit",
         encoded(FrameKind::reply, 0xfffffffe, std::string(10, 'k')),
         {{FrameKind::reply, 0xfffffffe, std::string(10, 'k')}}},
        {"one byte over the kept limit: drained",
         encoded(FrameKind::request, 7, std::string(11, 'd')),
         {{FrameKind::request, 7, std::nullopt}}},
        {"a document at the drained limit: drained",
         encoded(FrameKind::pushedState, 0, std::string(20, 'd')),
         {{FrameKind::pushedState, 0, std::nullopt}}},
        {"a drained frame between two kept ones",
         [] {
             Bytes bytes = encoded(FrameKind::request, 1, "a");
             append(bytes, encoded(FrameKind::request, 2, std::string(15, 'd')));
             append(bytes, encoded(FrameKind::request, 3, "c"));
             return bytes;
         }(),
         {{FrameKind::request, 1, "a"}, {FrameKind::request, 2, std::nullopt}, {FrameKind::request, 3, "c"}}},
    };
    for (const auto& row : cases) {
        // Single bytes split every field, chunks of 4 end first right after the length and chunks
        // of 9 right after the header. The last size hands over the whole stream at once.
        for (std::size_t chunkSize : {std::size_t{1}, std::size_t{4}, std::size_t{9}, row.bytes.size()}) {
            SCOPED_TRACE(std::string(row.label) + ", chunks of " + std::to_string(chunkSize));
            ReadOutcome outcome = readAll(row.bytes, chunkSize);
            EXPECT_EQ(outcome.error, std::error_code());
            ASSERT_EQ(outcome.frames.size(), row.frames.size());
            for (std::size_t i = 0; i < row.frames.size(); ++i) {
                EXPECT_EQ(outcome.frames[i].kind, std::get<0>(row.frames[i]));
                EXPECT_EQ(outcome.frames[i].number, std::get<1>(row.frames[i]));
                EXPECT_EQ(outcome.frames[i].document, std::get<2>(row.frames[i]));
            }
        }
    }
}

TEST(FrameReaderTest, AnIllFormedFrameEndsTheStreamAfterTheFramesBeforeIt) {
    struct Case {
        const char* label;
        Bytes bytes;
    };
    // The shortest valid length is 5, for a frame without a document. For 0 to 4 only the length
    // bytes are sent, so the error has to come from the length alone. The row with 5 + 21 is one
    // byte over the drained limit of 20, and the longest length must be refused without waiting
    // for its document.
    const Case cases[] = {
        {"length 0", bigEndian(0)},
        {"length 1", bigEndian(1)},
        {"length 2", bigEndian(2)},
        {"length 3", bigEndian(3)},
        {"length 4", bigEndian(4)},
        {"one byte over the drained limit", rawFrame(5 + 21, 1, 1, std::string(21, 'x'))},
        {"the longest length there is", rawFrame(0xffffffff, 1, 1, "")},
        {"kind 0", rawFrame(5, 0, 1, "")},
        {"kind 4", rawFrame(5, 4, 1, "")},
        {"kind 255", rawFrame(5, 255, 1, "")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        Bytes bytes = encoded(FrameKind::request, 9, "before");
        append(bytes, row.bytes);
        // Everything arrives in one chunk, so the good frame has to be handed out before the
        // reader goes on to the bad bytes behind it.
        ReadOutcome outcome = readAll(bytes, bytes.size());
        EXPECT_EQ(outcome.error, IPCError::illFormedFrame);
        ASSERT_EQ(outcome.frames.size(), 1u);
        EXPECT_EQ(outcome.frames[0].document, "before");
    }
}

TEST(FrameReaderTest, TheHeaderIsBigEndianLengthKindAndNumber) {
    // The length 7 is 5 plus the two bytes of the document, 3 is the kind, and the number has four
    // different bytes so that a wrong order would show.
    EXPECT_EQ(encoded(FrameKind::pushedState, 0x01020304, "{}"), (Bytes{0, 0, 0, 7, 3, 1, 2, 3, 4, '{', '}'}));
}

}  // namespace
}  // namespace vantely::ipc
