#pragma once

#include <sys/types.h>

#include <optional>

// Who is on the other end of a TCP connection made on this machine: the
// user that owns the peer's socket, as the kernel's socket diagnostics
// report it for that exact address pair. A loopback listener uses it to
// serve only its own user's processes, which on a shared machine can all
// reach the same loopback ports.

namespace vantely::net {

/// The owner of the socket at the other end of `connectedSocket` (IPv4 or
/// IPv6 TCP). Nothing when that end cannot be found here: it is on another
/// machine, it has gone (closed, or only a listener or a closing remnant
/// answers for it), or the kernel offers no socket diagnostics; a caller
/// that guards something treats nothing as a stranger.
std::optional<uid_t> loopbackPeerOwner(int connectedSocket);

}  // namespace vantely::net
