#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

// The wire format of the exchange that attaches a TCP carrier: three frames
// of 1 to 4096 bytes, each behind a 4-byte big-endian length (the host's
// challenge, the controller's request, the host's answer), before the
// carrier's own frames begin. Stateless; the checks are in
// TraversalTCPAttachmentProof.hpp.

namespace vantely::TraversalTCPAttachment {

inline constexpr std::size_t frameHeaderLength = 4;
inline constexpr std::size_t maximumMessageLength = 4096;

/// The controller's claim on a connection for one TCP epoch of a session.
struct Request {
    UUID sessionID;
    /// Also bound into the proof.
    std::uint64_t epoch = 0;
    /// The sealed proof packet.
    Bytes proof;

    friend bool operator==(const Request&, const Request&) = default;
    static constexpr auto codingFields() {
        using coding::field;
        return std::tuple{field("sessionID", &Request::sessionID), field("epoch", &Request::epoch),
                          field("proof", &Request::proof)};
    }
};

/// The request as canonical JSON (keys sorted, "/" unescaped).
Bytes encodeRequest(const Request& request);
/// Reads a request in any key order and spacing; a missing or mistyped key
/// fails with DecodingError. `message` is one attachment frame's message.
Request decodeRequest(ByteView message);

/// The session's UUID as 36 upper-case characters, `epoch` as 8 bytes
/// big-endian, then `extra` (the host's challenge).
Bytes proofContext(const UUID& sessionID, std::uint64_t epoch, ByteView extra);

/// Writes one frame as one chunk; PairingError::capacity for a message that
/// is empty or longer than 4096 bytes, the stream's failures otherwise.
runtime::asio::awaitable<void> writeFrame(Bytes message, const GatewayByteStream& stream);
/// Reads one frame's message; PairingError::capacity for a length of 0 or
/// above 4096, the stream's failures unchanged.
runtime::asio::awaitable<Bytes> readFrame(const GatewayByteStream& stream);

}  // namespace vantely::TraversalTCPAttachment
