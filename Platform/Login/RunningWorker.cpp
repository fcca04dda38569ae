/*
 * Finds the process behind a Unix socket and can ask it to end. Connecting lets the kernel report
 * the listener's credentials; the user is checked first, then the executable behind the process
 * id, and only a match on both is returned. Stopping repeats this lookup itself, so a caller needs
 * no earlier call and passes no process id.
 */
#include "Platform/Login/RunningWorker.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "Platform/Files/OwnedDescriptor.hpp"

namespace vantely::login {
namespace {

/// The resolved path, or nothing when it does not resolve (gone, or a
/// deleted executable's "(deleted)" name).
std::optional<std::filesystem::path> workerResolved(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return resolved;
}

/// The credentials of whoever listens on `socketPath`, read on connect.
std::optional<ucred> workerListener(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = socketPath.native();
    // sun_path holds 108 bytes on Linux including the terminating zero, so 107 characters is the
    // longest path that fits; a longer one is reported as no listener rather than cut to a
    // different name.
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    files::OwnedDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.isOpen()) throw std::system_error(errno, std::system_category(), "cannot make a socket");
    while (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        if (errno != EINTR) return std::nullopt;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0)
        return std::nullopt;
    return credentials;
}

}  // namespace

std::optional<pid_t> runningWorker(const std::filesystem::path& socketPath, const std::filesystem::path& executable) {
    auto listener = workerListener(socketPath);
    if (!listener || listener->uid != ::geteuid()) return std::nullopt;
    auto expected = workerResolved(executable);
    auto running = workerResolved("/proc/" + std::to_string(listener->pid) + "/exe");
    // Two paths that both fail to resolve would compare equal, so `expected` must be tested on its
    // own.
    if (!expected || running != expected) return std::nullopt;
    return listener->pid;
}

bool stopRunningWorker(const std::filesystem::path& socketPath, const std::filesystem::path& executable) {
    auto worker = runningWorker(socketPath, executable);
    return worker && ::kill(*worker, SIGTERM) == 0;
}

}  // namespace vantely::login
