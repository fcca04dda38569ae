/*
 * Builds an outbound frame whose header is filled apart from the document, which is shared rather
 * than copied. Header bytes 0 to 3 hold the length, 4 the kind and 5 to 8 the number.
 */
#include "Platform/IPC/Frame.hpp"

#include <limits>
#include <stdexcept>

namespace vantely::ipc {
namespace {

void putBigEndian(std::uint8_t* out, std::uint32_t value) {
    // 258 goes out as 0, 0, 1, 2 on any host.
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

OutboundFrame makeFrame(FrameKind kind, std::uint32_t number, std::shared_ptr<const std::string> document) {
    // Subtracting from the maximum keeps the sum below from wrapping. `document` must not be null.
    if (document->size() > std::numeric_limits<std::uint32_t>::max() - framePrefixBytes)
        throw std::length_error("a document too long for one frame");
    OutboundFrame frame;
    putBigEndian(frame.header.data(), static_cast<std::uint32_t>(document->size() + framePrefixBytes));
    frame.header[4] = static_cast<std::uint8_t>(kind);
    putBigEndian(frame.header.data() + 5, number);
    frame.document = std::move(document);
    return frame;
}

}  // namespace vantely::ipc
