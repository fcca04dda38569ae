/*
 * Checks that a stream's deadline and its stop are both final, and how a transport address is
 * printed. StreamBench supplies the event loop and a virtual clock: a test starts a stream, waits
 * for its deadline to sleep on that clock, then advances time. Connecting and receiving are tried
 * only on stopped streams, so no router has to answer.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Runtime/VirtualClock.hpp"
#include "UPnPProvider/RouterStream.hpp"
#include "tests/UPnPProvider/LinkFixture.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

struct StreamBench {
    testing::PeerThread loop;
    runtime::VirtualClock virtualClock;

    std::shared_ptr<RouterStream> stream() {
        return RouterStream::make(loop.executor(), testing::homeLink(),
                                  TransportAddress{InternetAddress(192, 168, 1, 1), 5000}, virtualClock.clock());
    }
    // Spins without a limit, so a count that is never reached hangs the test.
    void waitForSleepers(std::size_t count) {
        while (virtualClock.sleeperCount() != count) std::this_thread::yield();
    }
};

TEST(RouterStream, TheDeadlineExpiresARunningStreamOnce) {
    StreamBench bench;
    auto stream = bench.stream();
    stream->start(3s);
    // A second start must not add another sleeper; the wait below needs exactly one.
    stream->start(3s);
    bench.waitForSleepers(1);
    bench.virtualClock.advance(3s);
    bench.waitForSleepers(0);
    while (!stream->isExpired()) std::this_thread::yield();
    // Stopped by its deadline: the connection is never made.
    auto event = testing::awaitOn(bench.loop.executor(), stream->connect());
    EXPECT_FALSE(event);
}

TEST(RouterStream, AStopDisarmsTheDeadlineAndAStoppedStreamNeverStarts) {
    StreamBench bench;
    auto stopped = bench.stream();
    stopped->start(3s);
    bench.waitForSleepers(1);
    stopped->stop();
    stopped->stop();
    // Once the sleeper is gone, advancing the full three seconds has nothing left to wake.
    bench.waitForSleepers(0);
    bench.virtualClock.advance(3s);
    EXPECT_FALSE(stopped->isExpired());

    auto neverStarted = bench.stream();
    neverStarted->stop();
    neverStarted->start(3s);
    EXPECT_EQ(bench.virtualClock.sleeperCount(), 0u);
    EXPECT_FALSE(testing::awaitOn(bench.loop.executor(), neverStarted->receive()));
}

TEST(TransportAddress, PrintsIPv6InBrackets) {
    EXPECT_EQ((TransportAddress{InternetAddress(192, 168, 1, 1), 5000}.description()), "192.168.1.1:5000");
    EXPECT_EQ((TransportAddress{testing::address("fe80::1"), 80}.description()), "[fe80::1]:80");
}

}  // namespace
}  // namespace vantely
