// The datagram channel on the loopback interface: whole datagrams both
// ways, what it skips, what ends it, and how it bears a flood.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "PCPProvider/DatagramChannel.hpp"
#include "tests/PCPProvider/ScriptedRouter.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/OpenDescriptors.hpp"

namespace vantely {
namespace {

using Event = DatagramChannel::Event;

/// A host that floods a port from one loopback address and port, as an
/// on-link host spoofing the router's would: three threads send until told
/// to stop or until `limit` datagrams have gone, however many the receiver
/// drops.
class Flood {
public:
    explicit Flood(std::size_t limit) : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), limit_(limit) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("flood: bind failed");
        port_ = ntohs(address.sin_port);
    }
    ~Flood() {
        stop();
        ::close(socket_);
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    std::uint16_t port() const { return port_; }

    void start(std::uint16_t target) {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        destination.sin_port = htons(target);
        for (int sender = 0; sender < 3; ++sender)
            senders_.emplace_back([this, destination] {
                while (!stopping_ && sent_.fetch_add(1) < limit_)
                    ::sendto(socket_, floodDatagram.data(), floodDatagram.size(), 0,
                             reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
            });
    }
    std::size_t sent() const { return std::min<std::size_t>(sent_, limit_); }
    /// Whether the senders have sent all `limit` datagrams.
    bool isOver() const { return sent_ >= limit_; }
    void stop() {
        stopping_ = true;
        for (auto& sender : senders_) sender.join();
        senders_.clear();
    }

    inline static const Bytes floodDatagram{1, 2, 3, 4};

private:
    int socket_;
    std::uint16_t port_ = 0;
    const std::size_t limit_;
    std::atomic<std::size_t> sent_ = 0;
    std::atomic<bool> stopping_ = false;
    std::vector<std::thread> senders_;
};

/// Keeps the one thread of an event loop busy while it lives, so that what
/// is meant for that thread waits.
class HeldThread {
public:
    explicit HeldThread(const runtime::asio::any_io_executor& executor) {
        auto held = std::make_shared<std::promise<void>>();
        auto holding = held->get_future();
        runtime::asio::post(executor, [held, released = released_.get_future().share()] {
            held->set_value();
            released.wait();
        });
        holding.wait();
    }
    ~HeldThread() { released_.set_value(); }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;

private:
    std::promise<void> released_;
};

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
        auto event = testing::awaitOn(peer_.executor(), channel->next());
        if (!event) throw std::runtime_error("the channel's events ended");
        return *event;
    }
    void expectEnd(const std::shared_ptr<DatagramChannel>& channel) {
        EXPECT_EQ(next(channel), Event{Event::Cancelled{}});
        EXPECT_FALSE(testing::awaitOn(peer_.executor(), channel->next()));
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

TEST_F(DatagramChannelTest, AStopAskedForInAFloodTakesEffectAfterOneBatch) {
    Flood flood(2'000'000);
    auto channel = open(flood.port());
    EXPECT_EQ(next(channel), Event{Event::Ready{}});
    // A consumer on the channel's own thread that asks for the stop as soon as
    // the first datagram comes, then counts the others until the end.
    std::promise<void> waiting;
    auto consumer = runtime::spawn(peer_.executor(), [channel, &waiting]() -> runtime::asio::awaitable<std::size_t> {
        auto first = channel->next();
        waiting.set_value();
        co_await std::move(first);
        channel->stop();
        std::size_t datagrams = 1;
        for (;;) {
            auto taking = channel->next();
            auto event = co_await std::move(taking);
            if (!event) co_return datagrams;
            if (std::holds_alternative<Event::Datagram>(event->value)) ++datagrams;
        }
    });
    waiting.get_future().wait();
    {
        // The socket fills far beyond one batch before the channel reads any of it.
        HeldThread held(peer_.executor());
        flood.start(channel->localEndpoint()->second);
        while (flood.sent() < 10 * DatagramChannel::receiveBatch) std::this_thread::yield();
    }
    const std::size_t datagrams = testing::awaitOn(peer_.executor(), consumer.value());
    EXPECT_FALSE(flood.isOver()) << "the stop waited for the flood to end";
    EXPECT_LE(datagrams, static_cast<std::size_t>(DatagramChannel::receiveBatch));
}

TEST_F(DatagramChannelTest, DatagramsNobodyReadsPileUpOnlyToTheBound) {
    Flood flood(20'000);
    auto channel = open(flood.port());
    EXPECT_EQ(next(channel), Event{Event::Ready{}});
    flood.start(channel->localEndpoint()->second);
    while (!flood.isOver()) std::this_thread::yield();
    flood.stop();
    channel->stop();
    std::size_t datagrams = 0;
    for (Event event = next(channel); event != Event{Event::Cancelled{}}; event = next(channel)) {
        EXPECT_EQ(event, (Event{Event::Datagram{Flood::floodDatagram}}));
        ++datagrams;
    }
    EXPECT_FALSE(testing::awaitOn(peer_.executor(), channel->next()));
    EXPECT_LE(datagrams, DatagramChannel::unreadDatagramLimit);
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
