#pragma once

#include <cstdint>

#include "Platform/Runtime/Asio.hpp"

// The frames in which every admission handshake travels inside a peer's byte
// stream: a 4-byte big-endian length of 1 to 262144, then one JSON message.
// No type tag: the step of the handshake says which message comes. Each call
// writes or reads exactly one frame and keeps no state; one stream carries at
// most one writer and one reader at a time. Neither operation sets a time-out
// or closes the stream on its own failures (a cancelled task closes it):
// callers bound the handshake and decide what becomes of the stream.
//
// Defined for the four handshake messages: HostAccessOffer,
// SignedPairing<HostAccessProof>, TemporaryGuestOffer and
// SignedPairing<TemporaryGuestProof>.

namespace vantely {

struct GatewayByteStream;

/// The most bytes of JSON one frame carries (2^18).
inline constexpr std::uint32_t gatewayFrameMaximumBodyLength = 262144;

/// Writes `message` as canonical JSON in one frame, sent in chunks of at most
/// 65536 bytes front to back. JSON of 0 or more than 262144 bytes fails with
/// GatewayError::invalidFrame before anything is sent; a failed send ends the
/// frame there with the stream's error.
template <class Message>
runtime::asio::awaitable<void> sendFramedJSON(Message message, GatewayByteStream stream);

/// Reads one frame and no byte more. A length of 0 or above 262144 fails with
/// GatewayError::invalidFrame without reading the body, and so does a body
/// that is not JSON of the message; the stream's end inside the frame fails
/// with GatewayError::closed.
template <class Message>
runtime::asio::awaitable<Message> receiveFramedJSON(GatewayByteStream stream);

}  // namespace vantely
