#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "tests/Platform/Net/LoopbackPeerOwnerTesting.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "Platform/Net/LoopbackPeerOwner.hpp"

namespace vantely::net {
namespace {

using testing::TestSocket;

TEST(LoopbackPeerOwner, BothEndsOfOurOwnConnectionAreOurs) {
    TestSocket listener = testing::listenOnLoopback();
    // The kernel completes this connect from the listener's backlog, so one thread can connect
    // first and accept afterwards without blocking.
    TestSocket client = testing::connectToLoopback(listener.localPort());
    TestSocket accepted = testing::acceptOn(listener);
    EXPECT_EQ(loopbackPeerOwner(accepted.fd()), ::geteuid());
    EXPECT_EQ(loopbackPeerOwner(client.fd()), ::geteuid());
}

TEST(LoopbackPeerOwner, ASocketWithoutAPeerHasNoOwner) {
    TestSocket listener = testing::listenOnLoopback();
    TestSocket unconnected(::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(loopbackPeerOwner(listener.fd()), std::nullopt);
    EXPECT_EQ(loopbackPeerOwner(unconnected.fd()), std::nullopt);
    EXPECT_EQ(loopbackPeerOwner(-1), std::nullopt);
}

TEST(LoopbackPeerOwner, AnotherUsersClientIsTheirs) {
    if (!testing::canRunAsStranger()) GTEST_SKIP() << "switching to another user needs root";
    TestSocket listener = testing::listenOnLoopback();
    // The client stays alive until the scope ends, so its end still exists when the owner is
    // looked up.
    testing::StrangerClient stranger(listener.localPort(), "hello");
    TestSocket accepted = testing::acceptOn(listener);
    EXPECT_EQ(loopbackPeerOwner(accepted.fd()), testing::strangerUID);
}

}  // namespace
}  // namespace vantely::net
