#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Platform/Core/Bytes.hpp"

namespace vantely {

/// What each end of a relay replacement sends first on the new relay stream,
/// and what the other end echoes back unchanged to confirm it: the relay
/// epoch the stream is for, the sender's QUIC state (so the host can tell
/// whether QUIC must start over) and a fresh challenge that only a peer
/// holding the session's keys can return inside a confirmation.
///
/// 49 bytes: relay epoch (8, big-endian), QUIC epoch (8, big-endian), QUIC
/// ready (1: 0 or 1), challenge (32).
struct TraversalRelayReplacementHello {
    static constexpr std::size_t challengeLength = 32;
    static constexpr std::size_t encodedLength = 8 + 8 + 1 + challengeLength;

    std::uint64_t relayEpoch = 0;
    std::uint64_t quicEpoch = 0;
    bool quicReady = false;
    Bytes challenge;

    /// A hello with a challenge fresh from the system random source.
    static TraversalRelayReplacementHello make(std::uint64_t relayEpoch, std::uint64_t quicEpoch, bool quicReady);
    Bytes encode() const;
    /// Nothing unless `payload` has exactly 49 bytes and a ready byte of 0 or 1.
    static std::optional<TraversalRelayReplacementHello> decode(ByteView payload);
};

}  // namespace vantely
