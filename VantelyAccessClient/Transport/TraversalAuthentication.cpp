/*
 * Seals and opens the authenticated packets of a traversal session. derive makes one key per role
 * from the shared secret, so each side's sending key is the other's receiving key. On the way out,
 * seal lays out header room and payload and leaves the rest to sealInPlace, which writes the
 * header and appends the tag. On the way in, openView makes all the checks and open only adds a
 * copy of the payload.
 */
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

// The role's caseName text is an input to the key, so both peers must spell it identically or
// their tags will not match.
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
    // Reserving the tag's room too lets sealInPlace append it without reallocating: a 100-byte
    // payload reserves 122 bytes.
    packet.reserve(overhead + payload.size());
    packet.resize(headerLength);
    append(packet, payload);
    sealInPlace(packet, 0, type);
    return packet;
}

void TraversalAuthentication::sealInPlace(Bytes& out, std::size_t packetStart, std::uint8_t type) const {
    // The first test keeps the unsigned subtraction from wrapping, as it would with packetStart 10
    // and 8 bytes in the buffer.
    if (packetStart > out.size() || out.size() - packetStart < headerLength)
        throw std::invalid_argument("no room for the traversal packet header");
    auto header = out.begin() + static_cast<std::ptrdiff_t>(packetStart);
    std::copy(prefix.begin(), prefix.end(), header);
    header[4] = traversalRoleFlag(role_);
    header[5] = type;
    // The tag covers the header, so the header must be complete by now. Bytes before packetStart
    // are not covered.
    crypto::Digest tag = keys_->send.authenticate({ByteView(out).subspan(packetStart)});
    // Appending may reallocate the buffer, after which the header iterator is no longer valid.
    out.insert(out.end(), tag.begin(), tag.begin() + tagLength);
}

std::optional<TraversalPacketView> TraversalAuthentication::openView(ByteView packet,
                                                                     std::size_t maximumLength) const {
    // At least 22 bytes means that the fixed indexes and the tag's subtraction below stay in
    // range; exactly 22 is a packet with an empty payload.
    if (packet.size() < overhead || packet.size() > maximumLength) return std::nullopt;
    if (!std::equal(prefix.begin(), prefix.end(), packet.begin())) return std::nullopt;
    // A packet of this side's own that comes back carries the wrong flag and is dropped before any
    // HMAC is computed.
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
