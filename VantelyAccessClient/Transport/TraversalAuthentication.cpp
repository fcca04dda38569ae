#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>

#include "Platform/Crypto/Hashing.hpp"

namespace vantely {
namespace {

constexpr std::string_view keyInfoPrefix = "vantely-traversal-v1/";

ByteView requireKey(ByteView key) {
    if (key.size() != TraversalAuthentication::keyLength)
        throw std::invalid_argument("traversal packet keys are 32 bytes");
    return key;
}

RelayRole peerRole(RelayRole role) { return role == RelayRole::host ? RelayRole::controller : RelayRole::host; }

Bytes roleKey(ByteView sharedSecret, ByteView salt, RelayRole role) {
    Bytes info = bytesOf(keyInfoPrefix);
    append(info, caseName(role));
    return crypto::hkdfSHA256(sharedSecret, salt, info, TraversalAuthentication::keyLength);
}

}  // namespace

TraversalAuthentication::TraversalAuthentication(ByteView sendKey, ByteView receiveKey, RelayRole role)
    : keys_(std::make_shared<const Keys>(
          Keys{crypto::HMACSHA256Context(requireKey(sendKey)), crypto::HMACSHA256Context(requireKey(receiveKey))})),
      role_(role) {}

TraversalAuthentication TraversalAuthentication::derive(ByteView sharedSecret, const UUID& sessionID, RelayRole role) {
    Bytes salt = bytesOf(sessionID.uppercaseText());
    Bytes sendKey = roleKey(sharedSecret, salt, role);
    Bytes receiveKey = roleKey(sharedSecret, salt, peerRole(role));
    return TraversalAuthentication(sendKey, receiveKey, role);
}

Bytes TraversalAuthentication::seal(std::uint8_t type, ByteView payload) const {
    Bytes packet;
    sealAppending(packet, type, payload);
    return packet;
}

void TraversalAuthentication::sealAppending(Bytes& out, std::uint8_t type, ByteView payload) const {
    std::array<std::uint8_t, headerLength> header{prefix[0], prefix[1], prefix[2], prefix[3], traversalRoleFlag(role_),
                                                  type};
    crypto::Digest tag = keys_->send.authenticate({header, payload});
    out.reserve(out.size() + overhead + payload.size());
    append(out, header);
    append(out, payload);
    out.insert(out.end(), tag.begin(), tag.begin() + tagLength);
}

std::optional<TraversalPacketView> TraversalAuthentication::openView(ByteView packet,
                                                                     std::size_t maximumLength) const {
    if (packet.size() < overhead || packet.size() > maximumLength) return std::nullopt;
    if (!std::equal(prefix.begin(), prefix.end(), packet.begin())) return std::nullopt;
    if (packet[4] != traversalRoleFlag(peerRole(role_))) return std::nullopt;
    ByteView body = packet.first(packet.size() - tagLength);
    crypto::Digest expected = keys_->receive.authenticate({body});
    if (!crypto::constantTimeEqual(ByteView(expected).first(tagLength), packet.last(tagLength))) return std::nullopt;
    return TraversalPacketView{packet[5], body.subspan(headerLength)};
}

std::optional<TraversalPacket> TraversalAuthentication::open(ByteView packet, std::size_t maximumLength) const {
    auto opened = openView(packet, maximumLength);
    if (!opened) return std::nullopt;
    return TraversalPacket{opened->type, Bytes(opened->payload.begin(), opened->payload.end())};
}

std::ostream& operator<<(std::ostream& out, const TraversalAuthentication&) {
    return out << "TraversalAuthentication(<redacted>)";
}

}  // namespace vantely
