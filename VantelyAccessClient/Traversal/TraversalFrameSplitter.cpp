#include "VantelyAccessClient/Traversal/TraversalFrameSplitter.hpp"

#include <algorithm>
#include <optional>

#include "Platform/Core/ByteReader.hpp"

namespace vantely {

TraversalFrameSplitter::TraversalFrameSplitter(std::size_t smallest, std::size_t largest, PairingError outOfRange)
    : smallest_(smallest), largest_(largest), outOfRange_(outOfRange) {}

std::optional<std::size_t> TraversalFrameSplitter::packetLength(ByteView frame) const {
    ByteReader reader(frame);
    auto length = reader.readBigEndian<std::uint32_t>();
    if (!length) return std::nullopt;
    // Refused before any of the packet's bytes are kept.
    require(*length >= smallest_ && *length <= largest_, outOfRange_);
    return *length;
}

void TraversalFrameSplitter::append(ByteView chunk, const std::function<void(ByteView packet)>& deliver) {
    // A frame the last chunk left unfinished takes only the bytes it lacks.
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
    // What stays is less than one frame: a valid length keeps it within one frame's bytes.
    vantely::append(partial_, chunk);
}

}  // namespace vantely
