#include "Platform/ScreenSharing/ServerEnd.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "Platform/Net/FileDescriptor.hpp"
#include "Platform/Net/TCPFarEnd.hpp"
#include "Platform/ScreenSharing/ProcEntries.hpp"

namespace vantely::screensharing {
namespace {

bool isSameNetworkNamespace(int first, int second) {
    struct stat one {};
    struct stat other {};
    if (::fstat(first, &one) != 0 || ::fstat(second, &other) != 0) return false;
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

/// The far end as the socket's own network namespace sees it. The kernel's
/// socket lookup answers only for the asking thread's namespace, and a
/// caller may hand the socket to a thread of a shared pool that stands in
/// another (the socket made in a sandbox's or a test's namespace). Naming a
/// socket's namespace, and entering it, needs privilege: without it the
/// lookup stays where this thread stands, which is where an unprivileged
/// process's sockets are.
net::TCPFarEnd farEndInSocketNamespace(int socket) {
    net::FileDescriptor socketNamespace(::ioctl(socket, SIOCGSKNS));
    if (socketNamespace.get() < 0) return net::tcpFarEndOf(socket);
    net::FileDescriptor threadNamespace(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (threadNamespace.get() >= 0 && isSameNetworkNamespace(socketNamespace.get(), threadNamespace.get()))
        return net::tcpFarEndOf(socket);
    // A thread of its own enters the namespace, so the caller's stays as it was.
    net::TCPFarEnd farEnd{std::nullopt, EINVAL};
    std::thread entering([&] {
        if (::setns(socketNamespace.get(), CLONE_NEWNET) != 0)
            farEnd = net::TCPFarEnd{std::nullopt, errno};
        else
            farEnd = net::tcpFarEndOf(socket);
    });
    entering.join();
    return farEnd;
}

/// One holder as /proc describes it: its process, or that it has gone
/// (nothing, no error), or the errno of a /proc that failed.
struct HolderReading {
    std::optional<ServerProcess> process;
    int error = 0;
};

HolderReading readHolder(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/";
    proc::ProcText status = proc::readProcText(folder + "status", proc::largestStatusText);
    proc::ProcText stat =
        status.error != 0 ? proc::ProcText{} : proc::readProcText(folder + "stat", proc::largestStatusText);
    for (int error : {status.error, stat.error}) {
        if (error == 0) continue;
        if (proc::passedOver(error)) return {};
        return {std::nullopt, error};
    }
    std::optional<ServerProcess> process = processFromStatus(pid, status.text, stat.text);
    // The kernel writes these texts; one that cannot be read as such is a failed read.
    if (!process) return {std::nullopt, EIO};
    proc::ExecutableLink executable = proc::executableOf(pid);
    process->executable = std::move(executable.path);
    process->executableDeleted = executable.deleted;
    return {std::move(process), 0};
}

/// A socket without a process that is past its connection: its process
/// closed it and the kernel finishes the close alone. One still waiting to
/// be accepted is established (or was closed by us: close-wait) instead.
bool isClosedRemnant(const inet_diag_msg& socket) {
    if (socket.idiag_inode != 0) return false;
    switch (socket.idiag_state) {
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSING:
    case TCP_LAST_ACK:
    case TCP_TIME_WAIT:
    case TCP_CLOSE: return true;
    default: return false;
    }
}

}  // namespace

ServerEndLookup serverEndOf(int connectedSocket) {
    net::TCPFarEnd farEnd = farEndInSocketNamespace(connectedSocket);
    if (farEnd.error != 0) return ServerEndQueryFailed{farEnd.error};
    if (!farEnd.socket || isClosedRemnant(*farEnd.socket)) return ServerEndMissing{};
    ServerEnd end;
    end.socketUID = static_cast<uid_t>(farEnd.socket->idiag_uid);
    end.inode = farEnd.socket->idiag_inode;
    // Inode 0: the connection waits in the listener's queue, no process has it yet.
    if (end.inode == 0) return end;
    proc::SocketHolderPids pids = proc::pidsHoldingSocket(end.inode);
    if (pids.error != 0) return ServerEndQueryFailed{pids.error};
    for (pid_t pid : pids.pids) {
        HolderReading holder = readHolder(pid);
        if (holder.error != 0) return ServerEndQueryFailed{holder.error};
        if (holder.process) end.holders.push_back(std::move(*holder.process));
    }
    return end;
}

}  // namespace vantely::screensharing
