#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Crypto/HMACContext.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

// The authenticated packet that every traversal packet after the hello
// travels in: "VLT" 0x04, the sender's role flag, a type byte, the payload
// and the first 16 bytes of HMAC-SHA-256 over all of it under the sender's key.

namespace vantely {

/// An opened packet whose payload still points into the packet's bytes.
struct TraversalPacketView {
    std::uint8_t type = 0;
    ByteView payload;
};

/// An opened packet with a payload of its own.
struct TraversalPacket {
    std::uint8_t type = 0;
    Bytes payload;
};

/// The packet keys of one traversal session. Immutable; copies share the
/// prepared keys and may be used from any thread. Prints only as
/// "TraversalAuthentication(<redacted>)".
class TraversalAuthentication {
public:
    static constexpr std::size_t keyLength = 32;
    static constexpr std::size_t headerLength = 6;
    static constexpr std::size_t tagLength = 16;
    /// Header plus tag: the bytes a packet adds to its payload.
    static constexpr std::size_t overhead = headerLength + tagLength;
    static constexpr std::array<std::uint8_t, 4> prefix{'V', 'L', 'T', 0x04};

    /// Both keys must be 32 bytes (std::invalid_argument otherwise).
    TraversalAuthentication(ByteView sendKey, ByteView receiveKey, RelayRole role);

    /// Derives both keys from the session's key agreement: HKDF-SHA-256 of the
    /// raw shared secret, salted with the session UUID's upper-case text, with
    /// info "vantely-traversal-v1/<role>"; the own role's key sends.
    static TraversalAuthentication derive(ByteView sharedSecret, const UUID& sessionID, RelayRole role);

    RelayRole role() const { return role_; }

    /// The authenticated packet. Never fails.
    Bytes seal(std::uint8_t type, ByteView payload) const;
    /// Seals the packet built in `out` from `packetStart` on, where it is:
    /// the first `headerLength` bytes there are room for the header, which
    /// this writes, the rest up to the end of `out` is the payload, and the
    /// tag is appended. What precedes `packetStart` (a carrier's frame
    /// header, say) is left alone. So a packet is built, sealed and sent from
    /// one buffer, without copying its payload. Throws std::invalid_argument
    /// when `out` holds no room for the header at `packetStart`.
    void sealInPlace(Bytes& out, std::size_t packetStart, std::uint8_t type) const;

    /// The type and a copy of the payload; nothing when the packet is shorter
    /// than 22 or longer than `maximumLength` bytes, lacks the prefix, does not
    /// carry the peer's role flag, or its tag does not match (compared in
    /// constant time).
    std::optional<TraversalPacket> open(ByteView packet, std::size_t maximumLength) const;
    /// As open(), with the payload left inside `packet`.
    std::optional<TraversalPacketView> openView(ByteView packet, std::size_t maximumLength) const;

private:
    struct Keys {
        crypto::HMACSHA256Context send;
        crypto::HMACSHA256Context receive;
    };

    std::shared_ptr<const Keys> keys_;
    RelayRole role_;
};

/// The role flag byte a sender of `role` writes.
constexpr std::uint8_t traversalRoleFlag(RelayRole role) { return role == RelayRole::host ? 0x00 : 0x01; }

std::ostream& operator<<(std::ostream& out, const TraversalAuthentication&);

}  // namespace vantely
