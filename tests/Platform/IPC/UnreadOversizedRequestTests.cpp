/*
 * Checks what becomes of a request whose document is over the limit and is to be left unread,
 * first in the frame reader alone and then through a served connection. Both tests send a small
 * request followed by only the header of an oversized one, so no outcome can depend on the body
 * arriving. The reader must hand out the refused number without a document and then take nothing
 * more, while the server must still deliver its queued replies before it closes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/IPC/FrameReader.hpp"
#include "Platform/IPC/IPCError.hpp"
#include "tests/Platform/IPC/LocalServiceTesting.hpp"

namespace vantely::ipc {
namespace {

using namespace ipc::testing;

TEST(UnreadOversizedFrameTest, AnOversizedDocumentIsReportedOnItsHeaderAndNothingIsReadAfterIt) {
    FrameReader reader({10, 10, true});
    Bytes stream = frameBytes(FrameKind::request, 1, "kept");
    // Far over any drained limit: only its header is ever looked at.
    Bytes oversized = frameBytes(FrameKind::request, 2, std::string(1000, 'o'));
    append(stream, ByteView(oversized).first(frameHeaderBytes));
    ByteView bytes(stream);
    std::optional<ReceivedFrame> kept = reader.take(bytes);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->document, "kept");
    std::optional<ReceivedFrame> refused = reader.take(bytes);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->number, 2u);
    EXPECT_EQ(refused->document, std::nullopt);
    EXPECT_TRUE(bytes.empty());

    // The body that belongs to the refused header arrives after all. Taking it as a new frame
    // would misread document bytes as a header, so the reader has to throw.
    ByteView body = ByteView(oversized).subspan(frameHeaderBytes);
    try {
        reader.take(body);
        ADD_FAILURE() << "read on past a document left unread";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), IPCError::illFormedFrame);
    }
}

using UnreadOversizedRequestTest = LocalServiceFixture;

TEST_F(UnreadOversizedRequestTest, TheAnswersQueuedByTheRefusalAreWrittenThenTheConnectionEnds) {
    LocalServerSettings settings = serverSettings();
    settings.maximumDrainedRequestBytes = settings.maximumRequestBytes;
    settings.oversizedRequestEndsConnection = true;
    serve(settings, loggingAdmission([](ServedConnection& connection, std::uint32_t number, const std::string&) {
              connection.reply(number, "answered");
          }));
    auto socket = rawConnection(socketPath);
    Bytes request = frameBytes(FrameKind::request, 1, "first");
    append(request, ByteView(frameBytes(FrameKind::request, 2, std::string(11, 'o'))).first(frameHeaderBytes));
    sendAll(socket.get(), request);
    Bytes expected = frameBytes(FrameKind::reply, 1, "answered");
    // The client still holds its socket open, so the end of the stream can come only from the
    // server. The comparison is exact: the reply to request 1 and not a byte more.
    EXPECT_EQ(readToEnd(socket.get()), expected);
    ASSERT_TRUE(eventually([&] { return log->withLock([](ServedLog& l) { return l.ended; }) == 1; }));
    EXPECT_EQ(log->withLock([](ServedLog& l) { return l.oversized; }), std::vector<std::uint32_t>{2});
}

}  // namespace
}  // namespace vantely::ipc
