#pragma once

#include <optional>

#include "Platform/Net/FileDescriptor.hpp"
#include "UPnPProvider/ApprovedLink.hpp"
#include "UPnPProvider/SSDPSearchTypes.hpp"

// The IPv4 UDP socket of one SSDP search, pinned to the approved link: bound
// to its interface (SO_BINDTODEVICE) and local address, multicasting through
// it with a TTL of 2. Reads never block. Failures are SSDPSocketError values
// thrown as SSDPSocketFailure; the descriptor closes with the object.

namespace vantely {

struct SSDPSocketFailure {
    SSDPSocketError error;
};

class SSDPSocket {
public:
    /// The largest datagram a search reads; one byte more shows a longer one.
    static constexpr std::size_t maximumDatagram = 2048;

    struct Datagram {
        ByteView bytes;
        /// Longer than `maximumDatagram`; `bytes` holds its start.
        bool truncated = false;
        InternetAddress source;
    };

    /// Throws SSDPSocketFailure.
    explicit SSDPSocket(const ApprovedLink& link);

    /// The whole datagram to `destination`; throws SSDPSocketFailure.
    void send(ByteView datagram, const SSDPDestination& destination);
    /// The next waiting IPv4 datagram (valid until the next call), or nothing
    /// when none waits; throws SSDPSocketFailure.
    std::optional<Datagram> receive();

private:
    static int opened(const ApprovedLink& link);

    net::FileDescriptor socket_;
    std::array<std::uint8_t, maximumDatagram + 1> buffer_{};
};

}  // namespace vantely
