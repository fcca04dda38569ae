#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Traversal/TraversalControlHeader.hpp"
#include "VantelyAccessClient/Traversal/TraversalHello.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"

// The one unauthenticated datagram a traversal session reads before it has
// packet keys: "VLT" 0x04, the kind byte 0x80, then the canonical JSON of the
// signed hello. The signature covers the hello; the frame proves nothing, and
// reading it does not verify the signature (acceptTraversalHello does).

namespace vantely {

struct PairingSigner;

struct TraversalHelloDatagram {
    /// The byte after the prefix that marks a hello.
    static constexpr std::uint8_t kind = 0x80;
    static constexpr std::size_t headerLength = traversal_control::headerLength;
    static constexpr std::size_t maximumJSONLength = 8192;
    static constexpr std::size_t maximumLength = headerLength + maximumJSONLength;

    /// Frames an already signed hello. Throws PairingError::capacity when its
    /// canonical JSON exceeds 8192 bytes; the encoder's error passes on.
    static Bytes signedDatagram(const SignedPairing<TraversalHello>& signedHello);

    /// Signs `hello` with `signer`, then frames it; the signer's errors pass
    /// on. Takes both by value: the coroutine may outlive the caller's copies.
    static boost::asio::awaitable<Bytes> signedDatagram(TraversalHello hello, PairingSigner signer);

    /// The signed hello a datagram carries, its signature unchecked. Throws
    /// PairingError::invalidProof for a datagram above 8197 bytes or without
    /// the hello's five header bytes; JSON decoding errors pass on unchanged.
    static SignedPairing<TraversalHello> decodeSigned(ByteView datagram);
};

}  // namespace vantely
