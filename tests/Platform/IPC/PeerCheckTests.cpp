/*
 * Tests the check that the process at the other end of a Unix socket runs the expected program.
 * Two tests use a socket pair within this process, one of them handing an end to a forked child so
 * that the recorded pid and the real holder differ. The table test starts a separate program from
 * a chosen path, waits until it has connected, changes the files underneath it and only then
 * checks it. Each row has its own folder, socket and peer, so no change carries over.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/IPC/PeerCheck.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::ipc {
namespace {

struct SocketPair {
    files::OwnedDescriptor ours;
    files::OwnedDescriptor theirs;
};

// Both ends are made by this process, so the kernel's peer credentials on either of them carry
// this process's pid, whoever holds the descriptors later.
SocketPair connectedPair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    return {files::OwnedDescriptor(ends[0]), files::OwnedDescriptor(ends[1])};
}

const std::filesystem::path thisExecutable = std::filesystem::canonical("/proc/self/exe");

TEST(PeerCheckTest, TheExpectedProgramHoldingTheOtherEndPasses) {
    SocketPair pair = connectedPair();
    EXPECT_EQ(checkPeer(pair.ours.get(), thisExecutable), PeerCheck::passed);
    // Same connection, same holder: only the expected path differs, so this refusal is about the
    // program alone.
    EXPECT_EQ(checkPeer(pair.ours.get(), std::filesystem::canonical("/bin/sh")), PeerCheck::refused);
}

TEST(PeerCheckTest, APidThatNoLongerHoldsTheOtherEndDoesNotPass) {
    // The credentials name this process, as a reused pid would name a
    // stranger: but only the child holds the other end now.
    SocketPair pair = connectedPair();
    // The fork copies both descriptors into the child. Once the parent drops its copy of `theirs`,
    // the child alone holds that end, while the credentials still carry the parent's pid.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child blocks here to keep the end open until the parent writes a byte. It leaves
        // through _exit so that it runs none of the exit handlers and destructors it copied from
        // the test process.
        char byte = 0;
        (void)::read(pair.theirs.get(), &byte, 1);
        ::_exit(0);
    }
    pair.theirs = files::OwnedDescriptor();
    EXPECT_EQ(checkPeer(pair.ours.get(), thisExecutable), PeerCheck::socketNotHeld);
    char byte = 1;
    ASSERT_EQ(::write(pair.ours.get(), &byte, 1), 1);
    int status = 0;
    // Reaping the child guarantees that its descriptors are closed before the second check.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Closed altogether: nobody holds the other end.
    EXPECT_EQ(checkPeer(pair.ours.get(), thisExecutable), PeerCheck::socketNotHeld);
}

/// A scratch folder with the program installed at `installed()` (a copy of
/// the socket holder) and a socket the peers of a row connect to.
class PeerFolder {
public:
    // The socket is listening before a row starts its peer, so the peer can connect at once; the
    // connection waits in the backlog until accepted() takes it.
    PeerFolder() {
        std::filesystem::create_directory(directory_.file("install"));
        copyProgram(installed());
        listening_ = files::OwnedDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the address was zeroed, so the path
        // is always terminated.
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listening_.get(), 4), 0);
    }

    std::string installed() const { return directory_.file("install/vantely-link"); }
    std::string file(const std::string& name) const { return directory_.file(name); }
    std::string socketPath() const { return directory_.file("peer.sock"); }

    /// A copy of the program at `path`, as a build or an install writes it.
    static void copyProgram(const std::string& path) {
        // copy_file throws if `path` already exists, which is why replace() writes to a ".new"
        // name first. Permissions are set explicitly so that the umask has no say in them.
        std::filesystem::copy_file(VANTELY_SOCKET_HOLDER, path);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }
    /// What an upgrade does: a new file, owned by `owner`, renamed over `path`.
    static void replace(const std::string& path, uid_t owner = ::geteuid()) {
        // The rename swaps the name in one step. A process started from the old file keeps running
        // from it, though that file no longer has this name. `owner` serves as the group id too,
        // and giving a file to another user takes privilege, which the row with 65534 needs.
        copyProgram(path + ".new");
        ASSERT_EQ(::chown((path + ".new").c_str(), owner, owner), 0) << std::strerror(errno);
        std::filesystem::rename(path + ".new", path);
    }

    /// The end of a peer's connection, once it has connected (30 s at most).
    files::OwnedDescriptor accepted() const {
        pollfd ready{listening_.get(), POLLIN, 0};
        // Polling first bounds the wait: a peer that fails to start gives an empty descriptor, not
        // an accept that blocks forever.
        if (::poll(&ready, 1, 30'000) != 1) return {};
        return files::OwnedDescriptor(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    vantely::testing::TemporaryDirectory directory_;
    files::OwnedDescriptor listening_;
};

// To pass, the peer must have been started from the installed path, and that path must now hold
// either the same file or a regular file of the same owner that replaced it. A replaced file must
// not live on under another name. Each refused row breaks one of these conditions.
TEST(PeerCheckTest, AProgramStillRunningFromAFileAnUpgradeReplacedPassesAndNoOtherDoes) {
    struct Row {
        const char* label;
        /// Where the peer runs from, made before it starts.
        std::function<std::string(const PeerFolder&)> start;
        /// What becomes of the files while it runs.
        std::function<void(const PeerFolder&)> meanwhile;
        PeerCheck expected;
    };
    const auto installed = [](const PeerFolder& folder) { return folder.installed(); };
    const auto nothing = [](const PeerFolder&) {};
    const auto upgraded = [](const PeerFolder& folder) { PeerFolder::replace(folder.installed()); };
    const Row rows[] = {
        {"the installed program", installed, nothing, PeerCheck::passed},
        {"the installed program, replaced by an upgrade", installed, upgraded, PeerCheck::passed},
        {"the installed program, replaced twice", installed,
         [](const PeerFolder& folder) {
             // After the second replacement the file at the path isn't even the direct successor
             // of the one the peer runs; that must not matter.
             PeerFolder::replace(folder.installed());
             PeerFolder::replace(folder.installed());
         },
         PeerCheck::passed},
        {"the installed program, replaced by a file of another owner", installed,
         [](const PeerFolder& folder) { PeerFolder::replace(folder.installed(), 65534); }, PeerCheck::refused},
        {"the installed program, removed with nothing in its place", installed,
         [](const PeerFolder& folder) { std::filesystem::remove(folder.installed()); }, PeerCheck::refused},
        {"the installed program, a folder in its place", installed,
         [](const PeerFolder& folder) {
             std::filesystem::remove(folder.installed());
             // Something exists at the path again, but a folder can't be an upgraded program.
             std::filesystem::create_directory(folder.installed());
         },
         PeerCheck::refused},
        {"the installed program, replaced, its old file kept under another name", installed,
         [](const PeerFolder& folder) {
             // The extra link keeps the old file alive after the rename, so unlike in a plain
             // upgrade it can still be reached by a name.
             std::filesystem::create_hard_link(folder.installed(), folder.file("kept"));
             PeerFolder::replace(folder.installed());
         },
         PeerCheck::refused},
        {"a copy elsewhere",
         [](const PeerFolder& folder) {
             PeerFolder::copyProgram(folder.file("vantely-link"));
             return folder.file("vantely-link");
         },
         nothing, PeerCheck::refused},
        {"a copy elsewhere, then removed",
         [](const PeerFolder& folder) {
             // Its file is gone, as after an upgrade, but the path it ran from was never the
             // installed one.
             PeerFolder::copyProgram(folder.file("vantely-link"));
             return folder.file("vantely-link");
         },
         [](const PeerFolder& folder) { std::filesystem::remove(folder.file("vantely-link")); }, PeerCheck::refused},
        {"a hard link of the installed program",
         [](const PeerFolder& folder) {
             // The very same file as the installed program, run under another name: being the same
             // file isn't enough, the path counts too.
             std::filesystem::create_hard_link(folder.installed(), folder.file("linked"));
             return folder.file("linked");
         },
         nothing, PeerCheck::refused},
        {"a hard link of the installed program, the installed one replaced",
         [](const PeerFolder& folder) {
             std::filesystem::create_hard_link(folder.installed(), folder.file("linked"));
             return folder.file("linked");
         },
         upgraded, PeerCheck::refused},
        {"another program, named as a replaced one reads",
         [](const PeerFolder& folder) {
             // Linux appends " (deleted)" to the /proc exe link of a process whose file was
             // unlinked. This file really bears that name, so the link's text looks just like that
             // of a replaced installed program.
             PeerFolder::copyProgram(folder.installed() + " (deleted)");
             return folder.installed() + " (deleted)";
         },
         nothing, PeerCheck::refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        PeerFolder folder;
        // Resolved while the file is still there: in the rows that remove it, canonical() would
        // throw later on.
        const auto expected = std::filesystem::canonical(folder.installed());
        vantely::testing::BackgroundProcess peer({row.start(folder), folder.socketPath()});
        files::OwnedDescriptor connection = folder.accepted();
        ASSERT_TRUE(connection.isOpen()) << "the peer did not connect";
        // The files change only once the connection is in, which proves that the peer is already
        // running from its original file.
        row.meanwhile(folder);
        EXPECT_EQ(checkPeer(connection.get(), expected), row.expected);
    }
}

}  // namespace
}  // namespace vantely::ipc
