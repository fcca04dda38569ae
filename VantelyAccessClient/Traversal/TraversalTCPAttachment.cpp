/*
 * Turns the attachment messages into bytes and back, keeping no state between calls. A request
 * travels as JSON text, and every message goes through the same framing, whose reader and writer
 * enforce the same length bounds. The context builder fixes the byte layout that both ends must
 * reproduce exactly for a proof to match.
 */
#include "VantelyAccessClient/Traversal/TraversalTCPAttachment.hpp"

#include <string>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely::TraversalTCPAttachment {

namespace {

// Appends the low `bytes` bytes of `value`, highest first: 300 in 4 bytes shifts by 24, 16, 8 and
// 0 and gives 00 00 01 2C.
void appendBigEndian(Bytes& out, std::uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

Bytes encodeRequest(const Request& request) { return bytesOf(coding::canonicalJSON(request)); }

Request decodeRequest(ByteView message) { return coding::decodeJSON<Request>(textOf(message), maximumMessageLength); }

// The text and the epoch have fixed widths, so `extra` starts at byte 44 and needs no separator.
Bytes proofContext(const UUID& sessionID, std::uint64_t epoch, ByteView extra) {
    Bytes context = bytesOf(sessionID.uppercaseText());
    appendBigEndian(context, epoch, 8);
    context.insert(context.end(), extra.begin(), extra.end());
    return context;
}

runtime::asio::awaitable<void> writeFrame(Bytes message, const GatewayByteStream& stream) {
    // Checked before anything is sent, so a refused message leaves the stream at a frame boundary.
    require(!message.empty() && message.size() <= maximumMessageLength, PairingError::capacity);
    Bytes frame;
    frame.reserve(frameHeaderLength + message.size());
    appendBigEndian(frame, message.size(), frameHeaderLength);
    frame.insert(frame.end(), message.begin(), message.end());
    auto sending = stream.sendChunk(std::move(frame), GatewayWritePermit::unrestricted());
    co_await std::move(sending);
}

runtime::asio::awaitable<Bytes> readFrame(const GatewayByteStream& stream) {
    auto readingHeader = stream.receiveExactly(frameHeaderLength);
    Bytes header = co_await std::move(readingHeader);
    // Folds the header back highest byte first: 00 00 01 2C becomes 1, then 1 * 256 + 44 = 300.
    std::uint32_t length = 0;
    for (std::uint8_t byte : header) length = (length << 8) | byte;
    // The length is the other end's word, so it is bounded before that many bytes are awaited.
    require(length != 0 && length <= maximumMessageLength, PairingError::capacity);
    auto readingMessage = stream.receiveExactly(length);
    Bytes message = co_await std::move(readingMessage);
    co_return message;
}

}  // namespace vantely::TraversalTCPAttachment
