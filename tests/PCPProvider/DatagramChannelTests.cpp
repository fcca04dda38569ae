// The datagram channel on the loopback interface: whole datagrams both
// ways, what it skips and what ends it.

#include <gtest/gtest.h>

#include "PCPProvider/DatagramChannel.hpp"
#include "tests/PCPProvider/ScriptedRouter.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/OpenDescriptors.hpp"

namespace vantely {
namespace {

using Event = DatagramChannel::Event;

class DatagramChannelTest : public ::testing::Test {
protected:
    std::shared_ptr<DatagramChannel> open(std::uint16_t port, std::optional<NWInterface> interface = std::nullopt,
                                          InternetAddress remote = testing::loopbackIPv4) {
        auto channel =
            DatagramChannel::make(peer_.executor(), testing::loopbackIPv4, remote, port, std::move(interface));
        channel->start();
        return channel;
    }
    Event next(const std::shared_ptr<DatagramChannel>& channel) {
        auto event = testing::awaitOn(peer_.executor(), channel->events().next());
        if (!event) throw std::runtime_error("the channel's events ended");
        return *event;
    }
    void expectEnd(const std::shared_ptr<DatagramChannel>& channel) {
        EXPECT_EQ(next(channel), Event{Event::Cancelled{}});
        EXPECT_FALSE(testing::awaitOn(peer_.executor(), channel->events().next()));
    }

    testing::PeerThread peer_;
};

TEST_F(DatagramChannelTest, WholeDatagramsGoBothWaysAndEmptyOnesAreSkipped) {
    testing::ScriptedRouter router;
    const std::size_t socketsBefore = testing::openSocketCount();
    auto channel = open(router.port(), NWInterface{"lo", 1});
    EXPECT_EQ(next(channel), Event{Event::Ready{}});
    ASSERT_TRUE(channel->localEndpoint());
    EXPECT_EQ(channel->localEndpoint()->first, testing::loopbackIPv4);

    channel->send(Bytes{0, 0});
    EXPECT_EQ(router.receive(), (Bytes{0, 0}));
    router.reply(Bytes{});
    // One past what the decoder accepts arrives whole, for the decoder to refuse.
    router.reply(Bytes(1101, 7));
    router.reply(Bytes{1, 2, 3});
    EXPECT_EQ(next(channel), (Event{Event::Datagram{Bytes(1101, 7)}}));
    EXPECT_EQ(next(channel), (Event{Event::Datagram{Bytes{1, 2, 3}}}));

    channel->stop();
    expectEnd(channel);
    EXPECT_FALSE(channel->localEndpoint());
    channel.reset();
    EXPECT_EQ(testing::openSocketCount(), socketsBefore);
}

TEST_F(DatagramChannelTest, APortUnreachableAnswerIsSkipped) {
    std::uint16_t port = 0;
    { port = testing::ScriptedRouter().port(); }
    auto channel = open(port);
    EXPECT_EQ(next(channel), Event{Event::Ready{}});
    // Nobody listens: the kernel's port-unreachable error reaches the socket.
    channel->send(Bytes{0, 0});
    testing::ScriptedRouter router(port);
    channel->send(Bytes{0, 1});
    auto request = router.receive();
    ASSERT_TRUE(request);
    router.reply(Bytes{9});
    EXPECT_EQ(next(channel), (Event{Event::Datagram{Bytes{9}}}));
    channel->stop();
    expectEnd(channel);
}

TEST_F(DatagramChannelTest, AnAddressThisHostLacksIsWaitingAndAnUnknownDeviceFails) {
    auto unbound = DatagramChannel::make(peer_.executor(), InternetAddress{192, 0, 2, 55}, testing::loopbackIPv4,
                                         5351, std::nullopt);
    unbound->start();
    EXPECT_EQ(next(unbound), (Event{Event::Waiting{EADDRNOTAVAIL}}));
    unbound->stop();
    expectEnd(unbound);

    auto failing = open(5351, NWInterface{"no-such-device", 999});
    EXPECT_EQ(next(failing), (Event{Event::Failed{ENODEV}}));
    failing->stop();
    expectEnd(failing);
}

}  // namespace
}  // namespace vantely
