#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Crypto/HMACContext.hpp"
#include "VantelyAccessProtocol/RelayFrameLayout.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

// The relay's reading of the frames a client sends after the join (their
// layout is relay_frame's), and the tags, which only the relay ever computes
// and checks: a client keeps a delivered chunk's tag and copies it into its
// acknowledgement.

namespace vantely::service {

/// One frame a joined client sent. `acknowledgedTag` is set for an
/// acknowledgement; a data frame's payload is the message after its type byte.
struct RelayClientFrame {
    bool isData = false;
    ByteView acknowledgedTag;
};

/// The frame in `message`, or nothing when it breaks the frame layout: an
/// empty message, a data frame without payload or with more than 65536 bytes,
/// an acknowledgement that is not exactly 33 bytes, any other type byte.
std::optional<RelayClientFrame> readRelayClientFrame(ByteView message);

/// The tags of one relay session: a MAC under a key drawn for the session
/// over the sending side, the carrier epoch and the chunk's sequence number
/// within that epoch and direction, so no tag is valid in another direction,
/// epoch, position or session.
class RelayTagKey {
public:
    /// A key drawn from the system's secure random source.
    static RelayTagKey random();

    Bytes tag(RelayRole sender, std::uint64_t epoch, std::uint64_t sequence) const;

private:
    explicit RelayTagKey(ByteView key) : context_(key) {}
    crypto::HMACSHA256Context context_;
};

}  // namespace vantely::service
