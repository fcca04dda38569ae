#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkMessage.hpp"

namespace vantely {

/// One frame of a benchmark connection: a 4-byte big-endian length (the type
/// byte and the payload), the type byte, then 1 to 60000 payload bytes: a
/// message's JSON (type 0, at most 8191 bytes) or payload bytes (type 1). A
/// whole frame fits one stream send of at most 65536 bytes.
struct BenchmarkFrame {
    enum class Type : std::uint8_t { message = 0, bytes = 1 };

    /// The application protocol both ends negotiate for these frames.
    static constexpr std::string_view applicationProtocol = "vantely-network-benchmark/1";

    static constexpr std::size_t headerLength = 5;
    static constexpr std::size_t maximumPayloadLength = 60000;
    /// The length field of the largest message frame.
    static constexpr std::size_t maximumMessageLength = 8192;
    static constexpr std::size_t minimumLength = 2;
    static constexpr std::size_t maximumLength = maximumPayloadLength + 1;

    std::variant<BenchmarkMessage, Bytes> value;

    /// The header of a frame of `type` whose payload is `payloadLength` bytes,
    /// with room for the payload to be appended.
    static Bytes header(Type type, std::size_t payloadLength);
    /// The whole frame of `type` around `payload`; the caller has bounded the payload.
    static Bytes encoded(Type type, ByteView payload);

    friend bool operator==(const BenchmarkFrame&, const BenchmarkFrame&) = default;
};

}  // namespace vantely
