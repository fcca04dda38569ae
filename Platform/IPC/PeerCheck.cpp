#include "Platform/IPC/PeerCheck.hpp"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Net/Netlink.hpp"

namespace vantely::ipc {
namespace {

/// A process with more descriptors than this is not one of our services or
/// clients; the walk of its /proc/PID/fd stops here.
constexpr std::size_t mostDescriptorsExamined = 65536;

/// The link's target, when it fits `Size` bytes (a longer one is not ours).
template <std::size_t Size>
std::optional<std::string> boundedLink(const std::string& path) {
    std::array<char, Size> target{};
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    return std::string(target.data(), static_cast<std::size_t>(length));
}

/// The inode of the socket at the other end of ours, as the kernel's Unix
/// socket diagnostics tell it.
std::optional<std::uint32_t> peerSocketInode(int connectedSocket) {
    struct stat own {};
    if (::fstat(connectedSocket, &own) != 0 || !S_ISSOCK(own.st_mode)) return std::nullopt;
    unix_diag_req query{};
    query.sdiag_family = AF_UNIX;
    query.udiag_states = ~0u;
    query.udiag_ino = static_cast<std::uint32_t>(own.st_ino);
    query.udiag_show = UDIAG_SHOW_PEER;
    query.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
    auto answer = net::netlink::request(NETLINK_SOCK_DIAG, SOCK_DIAG_BY_FAMILY, 0,
                                        ByteView(reinterpret_cast<const std::uint8_t*>(&query), sizeof query));
    if (!answer || answer->size() != 1 || answer->front().type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
    const auto attributes = net::netlink::attributes(answer->front().body, sizeof(unix_diag_msg));
    auto peer = attributes.find(UNIX_DIAG_PEER);
    if (peer == attributes.end() || peer->second.size() != sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t inode = 0;
    std::memcpy(&inode, peer->second.data(), sizeof inode);
    return inode;
}

bool holdsSocket(pid_t pid, std::uint32_t inode) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(folder.c_str()), ::closedir);
    if (!entries) return false;
    std::size_t examined = 0;
    while (const dirent* entry = ::readdir(entries.get())) {
        if (entry->d_name[0] == '.') continue;
        if (++examined > mostDescriptorsExamined) return false;
        // "socket:[" and ten digits fit easily: a longer target is no socket.
        if (boundedLink<32>(folder + "/" + entry->d_name) == wanted) return true;
    }
    return false;
}

/// Whether `pid` runs the program installed at `expected` from an image
/// that an upgrade has since replaced, as /proc/PID/exe reads it (`link`).
///
/// The kernel names an image that lost its last name by its last path and
/// " (deleted)", so the link alone cannot tell a replaced program from one
/// started from a file really named so: the image must have no name left
/// (no hard link elsewhere either, or it is a file someone kept, not one an
/// upgrade replaced). The name then says the process was started from the
/// expected path, which only whoever may write the program's folder can fill,
/// and who could as well have replaced the program before it started. What
/// holds that path now must be a regular file owned by the owner of the
/// running image: an upgrade by the same installer, not a folder opened to
/// another user. Nothing is read from the new file: its contents are not
/// what runs.
bool runsReplacedImage(pid_t pid, const std::string& link, const std::filesystem::path& expected) {
    if (link != expected.native() + " (deleted)") return false;
    struct stat image {};
    struct stat installed {};
    // stat follows /proc/PID/exe to the running image, named or not.
    if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &image) != 0 ||
        ::lstat(expected.c_str(), &installed) != 0)
        return false;
    return image.st_nlink == 0 && S_ISREG(installed.st_mode) && installed.st_uid == image.st_uid;
}

}  // namespace

PeerCheck checkPeer(int connectedSocket, const std::filesystem::path& expectedExecutable) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connectedSocket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.pid <= 0 || credentials.uid != ::geteuid())
        return PeerCheck::refused;
    auto executable = boundedLink<PATH_MAX>("/proc/" + std::to_string(credentials.pid) + "/exe");
    if (!executable || (*executable != expectedExecutable.native() &&
                        !runsReplacedImage(credentials.pid, *executable, expectedExecutable)))
        return PeerCheck::refused;
    auto inode = peerSocketInode(connectedSocket);
    if (!inode) return PeerCheck::refused;
    // An end not accepted yet, or closed, has no inode: nobody holds it.
    return *inode != 0 && holdsSocket(credentials.pid, *inode) ? PeerCheck::passed : PeerCheck::socketNotHeld;
}

}  // namespace vantely::ipc
