/*
 * Brings a process to the point where it listens on its service's Unix socket, either in the
 * calling process or in a forked child. The instance lock is taken before the socket file is
 * touched, since replacing that file is right only while no other instance serves it. In the
 * background a pipe joins the two processes: the child writes one byte once its start is settled,
 * and the parent turns that byte, or its absence, into an exit status. Failed system calls are
 * thrown with their errno.
 */
#include "Platform/IPC/ListeningService.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "Platform/IPC/IPCError.hpp"

namespace vantely::ipc {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void failCall(const char* call) { throw std::system_error(errno, std::generic_category(), call); }

/// The instance lock, or nothing when another process holds it.
std::optional<files::OwnedDescriptor> takeInstanceLock(const fs::path& path) {
    files::OwnedDescriptor lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.isOpen()) failCall("open the instance lock");
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        failCall("flock the instance lock");
    }
    const std::string pid = std::to_string(::getpid());
    // Emptied only once the lock is held, so that an instance that loses the race leaves the
    // holder's pid in place. Without this, writing 97 over 12345 would leave 97345.
    if (::ftruncate(lock.get(), 0) != 0) failCall("truncate the instance lock");
    if (::pwrite(lock.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        failCall("write the pid to the instance lock");
    return lock;
}

std::optional<ListeningService> listen(const std::string& name, const files::UserEnvironment& environment) {
    ServiceLocation location = serviceLocation(name, environment);
    std::optional<files::OwnedDescriptor> lock = takeInstanceLock(location.lockPath);
    if (!lock) return std::nullopt;
    files::OwnedDescriptor listening = listenReplacingStaleSocket(location.socketPath);
    return ListeningService{std::move(listening), std::move(location), std::move(*lock)};
}

/// The parent's end: its exit status is the child's first word.
[[noreturn]] void awaitChildReady(files::OwnedDescriptor readEnd) {
    char ready = 0;
    ssize_t count = 0;
    do {
        // Blocks until the byte comes or the last write end closes; the latter reads as 0 bytes
        // and gives status 1.
        count = ::read(readEnd.get(), &ready, 1);
    } while (count < 0 && errno == EINTR);
    ::_exit(count == 1 ? 0 : 1);
}

}  // namespace

files::OwnedDescriptor listenReplacingStaleSocket(const std::filesystem::path& path) {
    files::OwnedDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.isOpen()) failCall("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, to leave room for the terminating null: with 108 bytes of sun_path,
    // a path of 107 fits.
    if (path.native().size() >= sizeof address.sun_path) throw std::system_error(IPCError::socketPathTooLong);
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    // Whatever is left there belongs to an instance that no longer holds the lock.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) failCall("remove a stale socket");
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) failCall("bind");
    if (::listen(socket.get(), SOMAXCONN) != 0) failCall("listen");
    return socket;
}

std::optional<ListeningService> startListeningService(const std::string& name,
                                                      const files::UserEnvironment& environment, ServiceStart start) {
    if (start == ServiceStart::foreground) return listen(name, environment);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) failCall("pipe");
    files::OwnedDescriptor readEnd(ends[0]);
    files::OwnedDescriptor writeEnd(ends[1]);
    pid_t child = ::fork();
    if (child < 0) failCall("fork");
    if (child > 0) {
        // The parent's own copy must go before it reads, or a child that fails would never show as
        // the end of the pipe.
        writeEnd = files::OwnedDescriptor();
        awaitChildReady(std::move(readEnd));
    }
    readEnd = files::OwnedDescriptor();
    if (::setsid() < 0) failCall("setsid");
    ::umask(077);
    // A failure throws with the write end still open, so the parent sees
    // the pipe close without a word once this process ends.
    std::optional<ListeningService> service = listen(name, environment);
    // Sent also when listen returned nothing because another instance holds the lock: a service is
    // there, so the parent exits with 0.
    const char ready = '1';
    if (::write(writeEnd.get(), &ready, 1) != 1) failCall("tell the starting process");
    return service;
}

}  // namespace vantely::ipc
