#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "Platform/ScreenSharing/ServerEnd.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"

// The service checks of one loopback connection to the Screen Sharing
// server, as steps over what the kernel reported of it: its two addresses and
// the process that holds the server end. Each step throws
// NativeScreenSharingVerificationFailure with the case that names what
// failed; the order in which NativeScreenSharingProbe::validateService runs
// them, and its retries, decide which failure a caller sees first.
//
// Reservation (is it our connection, accepted by a running known server?):
// checkLoopbackEndpoint, reservedServerEnd (asked again while it fails with
// a case isRetried accepts), checkKnownServer. Identity (is that server this
// user's own and installed by the system?): checkServerIdentity,
// checkServerExecutable.

namespace vantely::native_service {

/// An IP socket address as the kernel reports it.
struct SocketAddress {
    /// AF_INET (4 address bytes) or AF_INET6 (16).
    int family = 0;
    Bytes address;
    std::uint16_t port = 0;
};

/// Our end (getsockname) and the far end (getpeername) of `socket`; nothing
/// when the kernel has none or it is not an IP address.
std::optional<SocketAddress> localAddressOf(int socket);
std::optional<SocketAddress> peerAddressOf(int socket);

/// Our end must be the IPv4 address 127.0.0.1 with a port, the far end
/// 127.0.0.1:`serverPort`; anything else (absent, IPv6 or IPv4-mapped,
/// another host, port 0, another server port) throws loopbackEndpoint.
void checkLoopbackEndpoint(const std::optional<SocketAddress>& local, const std::optional<SocketAddress>& peer,
                           std::uint16_t serverPort);

/// The server end, when the lookup found it held: the query failed throws
/// jobQuery; no such socket, jobSockets; not accepted yet (inode 0) or no
/// holder seen, a holder below pid 2, or holders running different
/// executables, jobPID; a holder that is a zombie or dead (Z, X),
/// jobNotRunning.
const screensharing::ServerEnd& reservedServerEnd(const screensharing::ServerEndLookup& lookup);

/// Whether asking again may change the failure: jobQuery, jobSockets,
/// jobPID and jobNotRunning come and go while a server accepts, forks or
/// restarts; the other cases are settled facts.
bool isRetried(NativeScreenSharingVerificationError error);

/// The time an unsettled server end is given, and how often it is asked.
struct ReservationRetry {
    runtime::ContinuousClock::duration window = std::chrono::seconds(2);
    runtime::ContinuousClock::duration interval = std::chrono::milliseconds(50);
};

/// reservedServerEnd over `lookup`, asked again `retry.interval` apart while
/// it fails with a retried case and `now()` is before the window's end,
/// measured before the first attempt; then that last attempt's failure is
/// thrown. A case that is not retried is thrown at once.
screensharing::ServerEnd reserveServerEnd(const std::function<screensharing::ServerEndLookup()>& lookup,
                                          const std::function<runtime::ContinuousInstant()>& now,
                                          const std::function<void(runtime::ContinuousClock::duration)>& sleep,
                                          ReservationRetry retry = {});

/// The holders' executable must be, by its base name, a known VNC server
/// (jobConfiguration). An executable /proc would not name is left to
/// checkServerExecutable.
void checkKnownServer(const screensharing::ServerEnd& end);

/// The socket and every holder's real and effective uid must be `ours`
/// (processSignature).
void checkServerIdentity(const screensharing::ServerEnd& end, uid_t ours);

/// Every holder's executable must be named, not deleted, and installed by
/// the system as `isSystemInstalled` judges it (processExecutable).
void checkServerExecutable(const screensharing::ServerEnd& end,
                           const std::function<bool(const std::string& path)>& isSystemInstalled);

}  // namespace vantely::native_service
