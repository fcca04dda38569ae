#include "VantelyAccessClient/Traversal/TraversalQUICStreamFrames.hpp"

#include <algorithm>
#include <optional>

#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

namespace {

/// The frame's packet length, once its length field is whole; refuses a
/// length outside the frame limits before any of its bytes arrive.
std::optional<std::size_t> packetLength(ByteView frame) {
    ByteReader reader(frame);
    auto length = reader.readBigEndian<std::uint32_t>();
    if (!length) return std::nullopt;
    require(*length >= TraversalQUICStreamFrames::smallestPacket && *length <= TraversalQUICStreamFrames::largestPacket,
            PairingError::capacity);
    return *length;
}

}  // namespace

void TraversalQUICStreamFrames::append(ByteView chunk, const std::function<void(ByteView packet)>& deliver) {
    if (!opened_ && !chunk.empty()) {
        require(chunk.front() == opener, PairingError::invalidProof);
        opened_ = true;
        chunk = chunk.subspan(1);
    }
    // A frame the last chunk left unfinished takes only the bytes it lacks;
    // whole frames are handed on from the chunk itself, so most bytes are
    // never copied here.
    if (!partial_.empty()) {
        std::size_t lengthMissing = lengthField - std::min(lengthField, partial_.size());
        std::size_t taken = std::min(lengthMissing, chunk.size());
        vantely::append(partial_, chunk.first(taken));
        chunk = chunk.subspan(taken);
        auto length = packetLength(partial_);
        if (!length) return;
        taken = std::min(lengthField + *length - partial_.size(), chunk.size());
        vantely::append(partial_, chunk.first(taken));
        chunk = chunk.subspan(taken);
        if (partial_.size() < lengthField + *length) return;
        deliver(ByteView(partial_).subspan(lengthField));
        partial_.clear();
    }
    while (auto length = packetLength(chunk)) {
        if (chunk.size() < lengthField + *length) break;
        deliver(chunk.subspan(lengthField, *length));
        chunk = chunk.subspan(lengthField + *length);
    }
    // What stays is less than one frame: a valid length keeps it within bufferLimit.
    vantely::append(partial_, chunk);
}

}  // namespace vantely
