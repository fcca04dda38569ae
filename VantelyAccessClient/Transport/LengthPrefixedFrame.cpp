/*
 * Writes and reads length-prefixed handshake frames: the writer puts the body's size in front of
 * it, and the reader takes the size first, then exactly that many bytes.
 */
#include "VantelyAccessClient/Transport/LengthPrefixedFrame.hpp"

#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

namespace vantely {

Bytes lengthPrefixed(ByteView body) {
    Bytes frame;
    frame.reserve(sizeof(std::uint32_t) + body.size());
    appendBigEndian(frame, static_cast<std::uint32_t>(body.size()));
    append(frame, body);
    return frame;
}

runtime::asio::awaitable<Bytes> receiveLengthPrefixed(GatewayByteStream stream, std::uint32_t maximumLength) {
    auto readingLength = stream.receiveExactly(sizeof(std::uint32_t));
    Bytes lengthField = co_await std::move(readingLength);
    // Dereferenced unchecked: this relies on receiveExactly to deliver all 4 bytes or throw.
    std::uint32_t length = *ByteReader(lengthField).readBigEndian<std::uint32_t>();
    if (length == 0 || length > maximumLength) throw GatewayFailure(GatewayError::invalidFrame);
    auto readingBody = stream.receiveExactly(length);
    co_return co_await std::move(readingBody);
}

}  // namespace vantely
