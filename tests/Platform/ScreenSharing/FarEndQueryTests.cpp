#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cerrno>

#include "Platform/Net/Netlink.hpp"
#include "Platform/Net/TCPFarEnd.hpp"
#include "Platform/ScreenSharing/ServerEnd.hpp"
#include "tests/Platform/ScreenSharing/ScreenSharingTesting.hpp"

// The server-end lookup retries a kernel that failed and gives up on a far
// end that is not there; these tell the two apart where they start.

namespace vantely::screensharing {
namespace {

TEST(FarEndQuery, AFailedNetlinkExchangeSaysWhy) {
    const std::uint8_t tooShort[1] = {AF_INET};
    net::netlink::Exchange refused =
        net::netlink::exchange(NETLINK_SOCK_DIAG, SOCK_DIAG_BY_FAMILY, 0, ByteView(tooShort, sizeof tooShort));
    EXPECT_EQ(refused.error, EINVAL) << "the kernel's error reply";
    EXPECT_TRUE(refused.messages.empty());
    EXPECT_EQ(net::netlink::request(NETLINK_SOCK_DIAG, SOCK_DIAG_BY_FAMILY, 0, ByteView(tooShort, sizeof tooShort)),
              std::nullopt);

    constexpr int noSuchNetlinkFamily = 31;
    net::netlink::Exchange unopened = net::netlink::exchange(noSuchNetlinkFamily, 0, 0, ByteView());
    EXPECT_EQ(unopened.error, EPROTONOSUPPORT) << "the socket's own failure";
}

TEST(FarEndQuery, NoSuchSocketIsAnAnswerNotAFailure) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    vantely::testing::inScratchNetwork([] {
        // Nothing listens on the port: the kernel has no TCP socket for that address pair at all.
        vantely::testing::TestSocket datagram = testing::datagramSocketConnectedTo(testing::vncPort);
        ASSERT_GE(datagram.fd(), 0);
        net::TCPFarEnd farEnd = net::tcpFarEndOf(datagram.fd());
        EXPECT_EQ(farEnd.error, 0);
        EXPECT_FALSE(farEnd.socket);
        EXPECT_TRUE(std::holds_alternative<ServerEndMissing>(serverEndOf(datagram.fd())));
    });
}

}  // namespace
}  // namespace vantely::screensharing
