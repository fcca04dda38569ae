/*
 * Makes, writes and reads the hello of a relay replacement. encode() and decode() go through the
 * fields in the same order, so a change to one needs the same change in the other.
 */
#include "VantelyAccessClient/Traversal/TraversalRelayReplacementHello.hpp"

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Core/Random.hpp"

namespace vantely {

TraversalRelayReplacementHello TraversalRelayReplacementHello::make(std::uint64_t relayEpoch,
                                                                    std::uint64_t quicEpoch, bool quicReady) {
    return {relayEpoch, quicEpoch, quicReady, randomBytes(challengeLength)};
}

Bytes TraversalRelayReplacementHello::encode() const {
    Bytes out;
    out.reserve(encodedLength);
    appendBigEndian(out, relayEpoch);
    appendBigEndian(out, quicEpoch);
    out.push_back(quicReady ? 1 : 0);
    // A hello not filled by make() may have an empty challenge; it then encodes to 17 bytes, which
    // decode() refuses.
    out.insert(out.end(), challenge.begin(), challenge.end());
    return out;
}

std::optional<TraversalRelayReplacementHello> TraversalRelayReplacementHello::decode(ByteView payload) {
    // The exact length lets the reads below be dereferenced unchecked and leaves 49 - 17 = 32
    // bytes for the challenge.
    if (payload.size() != encodedLength) return std::nullopt;
    ByteReader reader(payload);
    TraversalRelayReplacementHello hello;
    hello.relayEpoch = *reader.readBigEndian<std::uint64_t>();
    hello.quicEpoch = *reader.readBigEndian<std::uint64_t>();
    std::uint8_t ready = *reader.readBigEndian<std::uint8_t>();
    if (ready > 1) return std::nullopt;
    hello.quicReady = ready == 1;
    ByteView challenge = reader.rest();
    hello.challenge.assign(challenge.begin(), challenge.end());
    return hello;
}

}  // namespace vantely
