#include "Platform/Net/SocketBufferCounters.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace vantely::net {

std::optional<TransportBufferCounters> socketBufferCounters(int descriptor) {
    if (descriptor < 0) return std::nullopt;
    int received = 0;
    int unacknowledged = 0;
    // Both fail with EINVAL on a listening socket and count nothing useful
    // before the handshake, so a socket that is not connected reports nothing.
    if (::ioctl(descriptor, SIOCINQ, &received) != 0 || ::ioctl(descriptor, SIOCOUTQ, &unacknowledged) != 0)
        return std::nullopt;
    return TransportBufferCounters{static_cast<std::uint64_t>(received), static_cast<std::uint64_t>(unacknowledged)};
}

}  // namespace vantely::net
