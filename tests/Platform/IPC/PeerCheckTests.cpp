#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/IPC/PeerCheck.hpp"

namespace vantely::ipc {
namespace {

struct SocketPair {
    files::OwnedDescriptor ours;
    files::OwnedDescriptor theirs;
};

SocketPair connectedPair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    return {files::OwnedDescriptor(ends[0]), files::OwnedDescriptor(ends[1])};
}

const std::filesystem::path thisExecutable = std::filesystem::canonical("/proc/self/exe");

TEST(PeerCheckTest, TheExpectedProgramHoldingTheOtherEndPasses) {
    SocketPair pair = connectedPair();
    EXPECT_EQ(checkPeer(pair.ours.get(), thisExecutable), PeerCheck::passed);
    EXPECT_EQ(checkPeer(pair.ours.get(), std::filesystem::canonical("/bin/sh")), PeerCheck::refused);
}

TEST(PeerCheckTest, APidThatNoLongerHoldsTheOtherEndDoesNotPass) {
    // The credentials name this process, as a reused pid would name a
    // stranger: but only the child holds the other end now.
    SocketPair pair = connectedPair();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        (void)::read(pair.theirs.get(), &byte, 1);
        ::_exit(0);
    }
    pair.theirs = files::OwnedDescriptor();
    EXPECT_EQ(checkPeer(pair.ours.get(), thisExecutable), PeerCheck::socketNotHeld);
    char byte = 1;
    ASSERT_EQ(::write(pair.ours.get(), &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Closed altogether: nobody holds the other end.
    EXPECT_EQ(checkPeer(pair.ours.get(), thisExecutable), PeerCheck::socketNotHeld);
}

}  // namespace
}  // namespace vantely::ipc
