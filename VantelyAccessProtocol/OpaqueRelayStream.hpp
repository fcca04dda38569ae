#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"

namespace vantely {

/// A message-oriented, full-duplex channel handed from the code that owns it
/// to the code that uses it, as four operations of the owner. Copies share the
/// owner's channel. One receive and one send may be pending at once (never two
/// of either); close may come from any thread at any moment, more than once.
struct OpaqueRelayStream {
    /// The largest message the bounded operations carry (the smallest is 1 byte).
    static constexpr std::size_t maximumMessageSize = 65536;

    /// The next message; nothing when the peer has finished writing; a
    /// failure when the stream broke.
    std::function<runtime::asio::awaitable<std::optional<Bytes>>()> receive;
    /// Sends one message as a unit.
    std::function<runtime::asio::awaitable<void>(Bytes message)> send;
    /// Closes the stream at once; never fails.
    std::function<void()> close;
    /// Tells the peer that no more messages follow (an owner may do nothing).
    std::function<runtime::asio::awaitable<void>()> finishWrites;

    /// The next message (1 to 65536 bytes, else PairingError::capacity), or
    /// nothing at the end of the stream. Cancelling the waiting task closes
    /// the stream and fails with the cancellation error.
    runtime::asio::awaitable<std::optional<Bytes>> receiveMessage() const;
    /// Sends one message of 1 to 65536 bytes (else PairingError::capacity,
    /// nothing sent), with the same cancellation rule.
    runtime::asio::awaitable<void> sendMessage(Bytes message) const;

    /// Pumps each stream's messages into the other, one message in hand per
    /// direction, until either direction ends: an end of stream is passed on
    /// as finishWrites, then both streams are closed, cutting the other
    /// direction. The first direction's failure is the bridge's; cancelling
    /// the bridge closes both streams.
    static runtime::asio::awaitable<void> bridge(OpaqueRelayStream first, OpaqueRelayStream second);
};

}  // namespace vantely
