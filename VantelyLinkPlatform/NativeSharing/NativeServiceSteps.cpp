/*
 * Turns what the kernel says about a connection into plain values and judges them step by step,
 * throwing a failure code at the first mismatch. The socket readers give optional addresses for
 * the endpoint check, while the lookup result is narrowed to a server end that the later checks
 * read. Only the reservation loop waits and asks again; the other steps decide once from their
 * arguments. Clock, pause, lookup and install test come in as callables, so the steps keep no
 * state.
 */
#include "VantelyLinkPlatform/NativeSharing/NativeServiceSteps.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <variant>

#include "Platform/ScreenSharing/KnownVNCServers.hpp"

namespace vantely::native_service {

namespace {

using screensharing::ServerEnd;
using screensharing::ServerProcess;
using Verification = NativeScreenSharingVerificationError;

[[noreturn]] void refuseService(Verification error) { throw NativeScreenSharingVerificationFailure(error); }

std::optional<SocketAddress> serviceAddressFrom(const sockaddr_storage& storage) {
    if (storage.ss_family == AF_INET) {
        const auto& inet = reinterpret_cast<const sockaddr_in&>(storage);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&inet.sin_addr);
        return SocketAddress{AF_INET, Bytes(bytes, bytes + 4), ntohs(inet.sin_port)};
    }
    if (storage.ss_family == AF_INET6) {
        const auto& inet6 = reinterpret_cast<const sockaddr_in6&>(storage);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&inet6.sin6_addr);
        return SocketAddress{AF_INET6, Bytes(bytes, bytes + 16), ntohs(inet6.sin6_port)};
    }
    return std::nullopt;
}

bool isIPv4Loopback(const SocketAddress& address) {
    return address.family == AF_INET && address.address == Bytes{127, 0, 0, 1};
}

}  // namespace

std::optional<SocketAddress> localAddressOf(int socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
    return serviceAddressFrom(storage);
}

std::optional<SocketAddress> peerAddressOf(int socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
    return serviceAddressFrom(storage);
}

void checkLoopbackEndpoint(const std::optional<SocketAddress>& local, const std::optional<SocketAddress>& peer,
                           std::uint16_t serverPort) {
    bool ours = local && isIPv4Loopback(*local) && local->port != 0;
    bool server = peer && isIPv4Loopback(*peer) && peer->port == serverPort && serverPort != 0;
    if (!ours || !server) refuseService(Verification::loopbackEndpoint);
}

const ServerEnd& reservedServerEnd(const screensharing::ServerEndLookup& lookup) {
    // std::get below throws std::bad_variant_access on another alternative, so these two failures
    // must be sorted out first. The returned reference points into `lookup` and is valid only as
    // long as that is.
    if (std::holds_alternative<screensharing::ServerEndQueryFailed>(lookup)) refuseService(Verification::jobQuery);
    if (std::holds_alternative<screensharing::ServerEndMissing>(lookup)) refuseService(Verification::jobSockets);
    const ServerEnd& end = std::get<ServerEnd>(lookup);
    // The empty case has to be refused before front() is called, which needs at least one holder.
    if (end.inode == 0 || end.holders.empty()) refuseService(Verification::jobPID);
    const ServerProcess& first = end.holders.front();
    for (const ServerProcess& holder : end.holders) {
        // One server: a holder like init, or another program sharing the
        // socket, means it is not (or not yet) a server's own connection.
        if (holder.pid < 2 || holder.executable != first.executable ||
            holder.executableDeleted != first.executableDeleted)
            refuseService(Verification::jobPID);
    }
    // A single zombie or dead holder refuses the whole server end, even when the others still run.
    bool running = std::none_of(end.holders.begin(), end.holders.end(),
                                [](const ServerProcess& holder) { return holder.state == 'Z' || holder.state == 'X'; });
    if (!running) refuseService(Verification::jobNotRunning);
    return end;
}

bool isRetried(Verification error) {
    switch (error) {
    case Verification::jobQuery:
    case Verification::jobSockets:
    case Verification::jobPID:
    case Verification::jobNotRunning: return true;
    default: return false;
    }
}

ServerEnd reserveServerEnd(const std::function<screensharing::ServerEndLookup()>& lookup,
                           const std::function<runtime::ContinuousInstant()>& now,
                           const std::function<void(runtime::ContinuousClock::duration)>& sleep,
                           ReservationRetry retry) {
    const runtime::ContinuousInstant giveUp = now() + retry.window;
    for (;;) {
        std::exception_ptr last;
        try {
            // The reference points into the temporary that lookup() returned, which lives until
            // the return value has been copied from it.
            return reservedServerEnd(lookup());
        } catch (const NativeScreenSharingVerificationFailure& failure) {
            if (!isRetried(failure.code())) throw;
            // Kept past the handler, so the pause runs outside it and the same exception can still
            // be thrown when the window ends.
            last = std::current_exception();
        }
        // The clock is read after the pause, so giving up costs no further lookup. With the
        // defaults and lookups that take no time, attempts run at 0, 0.05 and so on to 1.95 s,
        // forty in all, and the pause ending at 2 s throws the last failure.
        sleep(retry.interval);
        if (now() >= giveUp) std::rethrow_exception(last);
    }
}

void checkKnownServer(const ServerEnd& end) {
    for (const ServerProcess& holder : end.holders)
        if (holder.executable && !screensharing::isKnownVNCServer(*holder.executable))
            refuseService(Verification::jobConfiguration);
}

void checkServerIdentity(const ServerEnd& end, uid_t ours) {
    if (end.socketUID != ours) refuseService(Verification::processSignature);
    // Both uids count: a set-uid program started by this user keeps the user's real uid but runs
    // with another effective one.
    for (const ServerProcess& holder : end.holders)
        if (holder.realUID != ours || holder.effectiveUID != ours) refuseService(Verification::processSignature);
}

void checkServerExecutable(const ServerEnd& end,
                           const std::function<bool(const std::string& path)>& isSystemInstalled) {
    for (const ServerProcess& holder : end.holders) {
        // The order matters: the path is dereferenced only once it is known to exist, and a
        // deleted executable is refused without asking about a path that may now name another
        // file.
        if (!holder.executable || holder.executableDeleted || !isSystemInstalled(*holder.executable))
            refuseService(Verification::processExecutable);
    }
}

}  // namespace vantely::native_service
