#pragma once

#include <cstdint>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"

// What a stream carrier's reader does with one received packet: the byte
// stream's segments and acknowledgements go on whole (the stream opens them
// itself); health probes are answered and answers matched, each carrying one
// 12-byte token. Everything else ends the carrier.

namespace vantely {

struct TraversalCarrierInbound {
    enum class Kind { streamPacket, probe, answer };

    static constexpr std::uint8_t probeType = 13;
    static constexpr std::uint8_t answerType = 14;
    static constexpr std::size_t tokenLength = 12;
    /// The largest packet a carrier opens.
    static constexpr std::size_t maximumPacketLength = 65536;

    Kind kind = Kind::streamPacket;
    /// The probe's or answer's token; empty for stream packets.
    Bytes token;

    /// A packet whose type byte says 5 or 6 goes to the byte stream unopened:
    /// the stream opens it and refuses it (PairingError::invalidProof) when
    /// it does not open. Any other packet is opened here:
    /// PairingError::invalidProof when it does not open under the peer's key,
    /// for a type other than 13 and 14, and for a token that is not exactly
    /// 12 bytes.
    static TraversalCarrierInbound classify(const TraversalAuthentication& authentication, ByteView packet);
};

}  // namespace vantely
