#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Traversal/TraversalFrameSplitter.hpp"

// What a traversal session reads from the stream of one QUIC generation: the
// opener byte 0x00, then frames of a 4-byte big-endian length N, 38 <= N <=
// 65536 (38 is a bare acknowledgement), and N bytes of one authenticated
// byte-stream packet. The reader keeps at most one frame's bytes.

namespace vantely {

class TraversalQUICStreamFrames {
public:
    static constexpr std::uint8_t opener = 0x00;
    static constexpr std::size_t lengthField = TraversalFrameSplitter::lengthField;
    static constexpr std::size_t smallestPacket = 38;
    static constexpr std::size_t largestPacket = 65536;

    /// Takes the next chunk of the stream and hands each packet it completes
    /// to `deliver`, in order (the view lasts for the call only). Throws
    /// PairingError::invalidProof when the stream does not begin with the
    /// opener and PairingError::capacity for a length outside 38 ... 65536;
    /// an error of `deliver` passes on. After a throw the reader is spent.
    void append(ByteView chunk, const std::function<void(ByteView packet)>& deliver);

private:
    TraversalFrameSplitter frames_{smallestPacket, largestPacket, PairingError::capacity};
    bool opened_ = false;
};

}  // namespace vantely
