/*
 * Classifies a joined client's binary message by its first byte and its length, and computes the
 * per-session MAC tag that ties a chunk to its place.
 */
#include "AccessService/Relay/RelayFrames.hpp"

#include <array>

#include "Platform/Core/Random.hpp"

namespace vantely::service {
namespace {

constexpr std::string_view relayTagLabel = "vantely-relay-tag-v1";

// Most significant byte first, so 258 gives six zero bytes, then 1 and 2; the fixed width keeps
// the fields of the MAC input from running into one another.
std::array<std::uint8_t, 8> relayTagBigEndian(std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = static_cast<std::uint8_t>(value >> (8 * (bytes.size() - 1 - index)));
    return bytes;
}

}  // namespace

std::optional<RelayClientFrame> readRelayClientFrame(ByteView message) {
    if (message.empty()) return std::nullopt;
    switch (message[0]) {
    case relay_frame::dataType:
        if (message.size() < 2 || message.size() > relay_frame::maximumSentFrameBytes) return std::nullopt;
        return RelayClientFrame{true, {}};
    case relay_frame::acknowledgementType:
        if (message.size() != relay_frame::acknowledgementBytes) return std::nullopt;
        // A view into `message`, not a copy: it is valid as long as the caller's buffer is neither
        // freed nor changed.
        return RelayClientFrame{false, message.subspan(1)};
    default:
        return std::nullopt;
    }
}

RelayTagKey RelayTagKey::random() {
    Bytes key = randomBytes(32);
    return RelayTagKey(key);
}

Bytes RelayTagKey::tag(RelayRole sender, std::uint64_t epoch, std::uint64_t sequence) const {
    const std::array<std::uint8_t, 1> direction{static_cast<std::uint8_t>(sender)};
    const auto epochBytes = relayTagBigEndian(epoch);
    const auto sequenceBytes = relayTagBigEndian(sequence);
    crypto::Digest digest = context_.authenticate({viewOf(relayTagLabel), direction, epochBytes, sequenceBytes});
    return Bytes(digest.begin(), digest.end());
}

}  // namespace vantely::service
