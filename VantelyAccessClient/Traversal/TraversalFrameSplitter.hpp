#pragma once

#include <cstddef>
#include <functional>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

// Splits a carrier's stream of frames, each a 4-byte big-endian length N and
// N bytes of one packet, as chunks of it arrive. Whole frames are handed on
// from the chunk they arrived in; only a frame no chunk has finished yet is
// kept, so the splitter holds at most one frame's bytes.

namespace vantely {

class TraversalFrameSplitter {
public:
    static constexpr std::size_t lengthField = 4;

    /// Frames of `smallest` to `largest` bytes; any other length fails with
    /// `outOfRange` as soon as its length field is whole.
    TraversalFrameSplitter(std::size_t smallest, std::size_t largest, PairingError outOfRange);

    /// Takes the next chunk and hands each packet it completes to `deliver`,
    /// in order (the view lasts for the call only). An error of `deliver`
    /// passes on. After a throw the splitter is spent.
    void append(ByteView chunk, const std::function<void(ByteView packet)>& deliver);

private:
    /// The packet length of a frame whose length field is whole.
    std::optional<std::size_t> packetLength(ByteView frame) const;

    const std::size_t smallest_;
    const std::size_t largest_;
    const PairingError outOfRange_;
    /// The start of a frame that no chunk has finished yet.
    Bytes partial_;
};

}  // namespace vantely
