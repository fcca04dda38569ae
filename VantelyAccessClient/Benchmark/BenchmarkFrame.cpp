/*
 * Lays out benchmark frames as bytes: the header is built with room for the payload, which is then
 * appended. Neither step checks the payload's size.
 */
#include "VantelyAccessClient/Benchmark/BenchmarkFrame.hpp"

namespace vantely {

Bytes BenchmarkFrame::header(Type type, std::size_t payloadLength) {
    // The type byte counts too: 300 payload bytes give 301, written 0, 0, 1, 45.
    const auto length = static_cast<std::uint32_t>(payloadLength + 1);
    Bytes frame;
    frame.reserve(headerLength + payloadLength);
    frame.insert(frame.end(), {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                               static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                               static_cast<std::uint8_t>(type)});
    return frame;
}

Bytes BenchmarkFrame::encoded(Type type, ByteView payload) {
    Bytes frame = header(type, payload.size());
    append(frame, payload);
    return frame;
}

}  // namespace vantely
