#pragma once

#include <cstdint>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"

// The frame shape of every handshake message inside a gateway stream: a 4-byte
// big-endian length, then that many bytes. Each message kind sets its own
// largest length; the length is judged before any byte of the body is read,
// so a hostile length costs nothing.

namespace vantely {

struct GatewayByteStream;

/// `body` behind its length as a 4-byte big-endian field.
Bytes lengthPrefixed(ByteView body);

/// Reads one frame and no byte more. Fails with GatewayError::invalidFrame
/// for a length of 0 or above `maximumLength` (after the 4 length bytes and
/// before reading on), and with receiveExactly's errors. Copies the stream,
/// so it may be called on a temporary.
runtime::asio::awaitable<Bytes> receiveLengthPrefixed(GatewayByteStream stream, std::uint32_t maximumLength);

}  // namespace vantely
