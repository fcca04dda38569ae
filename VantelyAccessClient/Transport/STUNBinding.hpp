#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

// The STUN Binding exchange (RFC 5389) by which a socket learns the public
// endpoint its NAT shows: the 20-byte request without attributes, and the
// check of the success response, of which only XOR-MAPPED-ADDRESS is read.
// Stateless: matching a response to its server and socket is the caller's.

namespace vantely::STUNBinding {

inline constexpr std::uint32_t magicCookie = 0x2112A442;
inline constexpr std::size_t transactionIDSize = 12;
inline constexpr std::size_t headerSize = 20;
inline constexpr std::size_t largestResponse = 1500;

/// The request: type 0x0001, length 0, the cookie and the identifier.
/// Throws std::invalid_argument unless the identifier has exactly 12 bytes.
Bytes request(ByteView transactionID);

/// The XOR-MAPPED-ADDRESS of a Binding success response to the request with
/// `transactionID`; nothing for anything malformed or unexpected. Neither the
/// port nor the address is judged.
std::optional<TraversalEndpoint> mappedEndpoint(ByteView response, ByteView transactionID);

}  // namespace vantely::STUNBinding

namespace vantely {

/// 12 bytes from the system's cryptographic random source (RFC 5389 section
/// 6 asks for a uniformly random 96-bit transaction ID): a STUN transaction
/// identifier, and the token of path checks, hunt probes and carrier probes.
Bytes makeTransactionID();

}  // namespace vantely
