#pragma once

#include <cstdint>
#include <optional>

namespace vantely::net {

/// Bytes waiting in the kernel's buffers of a TCP connection.
struct TransportBufferCounters {
    std::uint64_t receiveBytes = 0;
    /// Sent but not yet acknowledged by the peer.
    std::uint64_t sendBytes = 0;
};

/// The buffer fill of the connected TCP socket `descriptor` (SIOCINQ and
/// SIOCOUTQ); nothing when the kernel cannot tell, as before the connection
/// is established. The caller keeps the descriptor from being closed meanwhile.
std::optional<TransportBufferCounters> socketBufferCounters(int descriptor);

}  // namespace vantely::net
