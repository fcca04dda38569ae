#include "VantelyAccessClient/Traversal/TraversalQUICStreamFrames.hpp"

#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

void TraversalQUICStreamFrames::append(ByteView chunk, const std::function<void(ByteView packet)>& deliver) {
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    if (!opened_ && !buffer_.empty()) {
        require(buffer_.front() == opener, PairingError::invalidProof);
        opened_ = true;
        buffer_.erase(buffer_.begin());
    }
    // Frames are handed on from where they lie; the bytes they took leave
    // the buffer once, after the whole chunk.
    ByteReader reader(buffer_);
    std::size_t consumed = 0;
    while (auto length = reader.readBigEndian<std::uint32_t>()) {
        require(*length >= smallestPacket && *length <= largestPacket, PairingError::capacity);
        auto packet = reader.take(*length);
        if (!packet) break;
        deliver(*packet);
        consumed += lengthField + *length;
    }
    // What stays is less than one frame: a valid length keeps it within bufferLimit.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
}

}  // namespace vantely
