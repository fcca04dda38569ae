/*
 * Drives a benchmark host through trials from the controller's side. A controller connects, sends
 * a Hello with a path, a byte count and a ping count, and after Ready goes through idle pings,
 * upload and download, with Status requests answered by snapshots. The tests check what the host
 * admits, where it ends a trial that leaves this order, and which events it reports. Waiting for a
 * connection's serving task to finish keeps one trial's end from mixing with the next trial's
 * start, and timeouts run on a virtual clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkHostTesting.hpp"

namespace vantely::testing {
namespace {

using Event = NetworkBenchmarkHostEvent;
using Path = NetworkBenchmarkPath;
constexpr std::int64_t benchmarkHostTrialMiB = 1 << 20;

class BenchmarkHostTrialTest : public BenchmarkHostFixture {};

struct BenchmarkHostOptionsCase {
    std::string name;
    std::int64_t bytes;
    std::int64_t pings;
    bool admitted;
};

class BenchmarkHostOptionsTest : public BenchmarkHostFixture,
                                 public ::testing::WithParamInterface<BenchmarkHostOptionsCase> {};

TEST_P(BenchmarkHostOptionsTest, AdmitsOnlyOptionsWithinBounds) {
    auto& controller = connect();
    send(controller, BenchmarkMessage::Hello{Path::localTCP, {GetParam().bytes, GetParam().pings}});
    if (GetParam().admitted) {
        expectMessage<BenchmarkMessage::Ready>(controller);
        EXPECT_EQ(hostState().trials, 1);
        // The byte count is reserved twice, once for the upload and once for the download: 65536
        // bytes reserve 131072.
        EXPECT_EQ(hostState().reservedBytes, 2 * GetParam().bytes);
        EXPECT_EQ(events.all(), std::vector<Event>{Event::running(Path::localTCP)});
    } else {
        // Refused options end the connection and leave no trace: no trial is counted and no event
        // is sent.
        expectEnd(controller);
        EXPECT_EQ(hostState().trials, 0);
        EXPECT_TRUE(events.all().empty());
    }
}

// Both ranges include their ends: 65536 to 33554432 bytes (32 MiB) and 3 to 32 pings. Each case
// moves one value and keeps the other within its range.
INSTANTIATE_TEST_SUITE_P(Bounds, BenchmarkHostOptionsTest,
                         ::testing::Values(BenchmarkHostOptionsCase{"BytesBelow", 65535, 3, false},
                                           BenchmarkHostOptionsCase{"BytesLowest", 65536, 3, true},
                                           BenchmarkHostOptionsCase{"BytesHighest", 33554432, 3, true},
                                           BenchmarkHostOptionsCase{"BytesAbove", 33554433, 3, false},
                                           BenchmarkHostOptionsCase{"PingsBelow", 65536, 2, false},
                                           BenchmarkHostOptionsCase{"PingsLowest", 65536, 3, true},
                                           BenchmarkHostOptionsCase{"PingsHighest", 65536, 32, true},
                                           BenchmarkHostOptionsCase{"PingsAbove", 65536, 33, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BenchmarkHostTrialTest, RefusesAKeyOtherThanTheControllers) {
    auto& stranger = connect(freshIdentity());
    // The stranger is turned away by its key alone, before it has sent a Hello.
    expectEnd(stranger);
    EXPECT_EQ(hostState().trials, 0);
    EXPECT_TRUE(events.all().empty());
}

TEST_F(BenchmarkHostTrialTest, RefusesTheSixtyFifthTrial) {
    // Starts the count at 63, so a single real trial brings it to the limit of 64.
    host->state().withLock([](NetworkBenchmarkHost::State& state) { state.trials = 63; });
    auto& last = connect();
    helloReady(last, Path::localTCP, 65536, 3);
    last.connection->close();
    // The first trial must be over before the next Hello. Otherwise the refusal could come from a
    // trial still being active and would prove nothing about the count.
    loop.wait(last.serving);
    auto& refused = connect();
    send(refused, BenchmarkMessage::Hello{Path::localTCP, {65536, 3}});
    expectEnd(refused);
    EXPECT_EQ(hostState().trials, 64);
    EXPECT_FALSE(hostState().active);
}

TEST_F(BenchmarkHostTrialTest, SixteenTrialsOfThirtyTwoMiBFillTheBudget) {
    for (int trial = 0; trial < 16; ++trial) {
        auto& controller = connect();
        helloReady(controller, Path::localTCP, 32 * benchmarkHostTrialMiB, 3);
        controller.connection->close();
        loop.wait(controller.serving);
    }
    // 16 trials of 2 x 32 MiB reserve 1024 MiB, the whole budget. The reservations remain after
    // the connections close, although no upload or download took place.
    EXPECT_EQ(hostState().reservedBytes, NetworkBenchmarkHost::transferBudgetBytes);
    auto& refused = connect();
    // The smallest admissible request. With 16 trials counted, far from the limit of 64, it is the
    // budget that refuses it.
    send(refused, BenchmarkMessage::Hello{Path::localTCP, {65536, 3}});
    expectEnd(refused);
    EXPECT_EQ(hostState().trials, 16);
}

TEST_F(BenchmarkHostTrialTest, RefusesASecondControllerWhileATrialIsActive) {
    auto& first = connect();
    helloReady(first, Path::localTCP, 65536, 3);
    auto& second = connect();
    send(second, BenchmarkMessage::Hello{Path::localTCP, {65536, 3}});
    expectEnd(second);
    EXPECT_EQ(hostState().trials, 1);
    // The refusal of the second controller must not disturb the first, whose ping is still
    // answered.
    send(first, BenchmarkMessage::Ping{9});
    EXPECT_EQ(expectMessage<BenchmarkMessage::Pong>(first).value, 9u);
}

struct BenchmarkHostPingCase {
    std::string name;
    std::vector<std::uint64_t> pings;
};

class BenchmarkHostPingTest : public BenchmarkHostFixture,
                              public ::testing::WithParamInterface<BenchmarkHostPingCase> {};

TEST_P(BenchmarkHostPingTest, EchoesEveryPingUnchanged) {
    auto& controller = connect();
    // The Hello announces as many pings as the case lists, so a list needs between 3 and 32
    // entries to be admitted.
    helloReady(controller, Path::localTCP, 65536, static_cast<std::int64_t>(GetParam().pings.size()));
    for (std::uint64_t n : GetParam().pings) {
        send(controller, BenchmarkMessage::Ping{n});
        EXPECT_EQ(expectMessage<BenchmarkMessage::Pong>(controller).value, n);
    }
    // The snapshot shows that the host counted pings rather than judging their values: zeros,
    // repeats and falling numbers all use up the announced count.
    send(controller, BenchmarkMessage::Status{});
    expectMessage<BenchmarkMessage::Snapshot>(controller);
}

INSTANTIATE_TEST_SUITE_P(Numbers, BenchmarkHostPingTest,
                         ::testing::Values(BenchmarkHostPingCase{"Zeros", {0, 0, 0}},
                                           BenchmarkHostPingCase{"Repeated", {7, 7, 8, 7}},
                                           BenchmarkHostPingCase{"Decreasing", {5, 4, 3, 2, 1}}),
                         [](const auto& info) { return info.param.name; });

/// What the controller does after the before snapshot, and whether the host
/// answers the upload's `finish` with `received`.
struct BenchmarkHostUploadCase {
    std::string name;
    // Sizes of the byte frames sent in turn, against the 65536 bytes announced in the Hello.
    std::vector<std::size_t> frames;
    // Pings sent once the last frame is out but before Finish, while the upload phase is still
    // open.
    int pingsAfterLastByte = 0;
    bool received;
};

class BenchmarkHostUploadTest : public BenchmarkHostFixture,
                                public ::testing::WithParamInterface<BenchmarkHostUploadCase> {};

TEST_P(BenchmarkHostUploadTest, CountsBytesAndPongs) {
    auto& controller = connect();
    helloReady(controller, Path::localTCP, 65536, 3);
    // Three pings, the number announced in the Hello, come before the upload.
    idlePingsThenUpload(controller, 3);
    for (std::size_t size : GetParam().frames) sendBytes(controller, size);
    for (int n = 0; n < GetParam().pingsAfterLastByte; ++n) {
        send(controller, BenchmarkMessage::Ping{static_cast<std::uint64_t>(n)});
        // n starts at 0, so with a limit of 256 the break comes on the 257th ping. That one gets
        // no pong, and waiting for it would fail the test.
        if (n == static_cast<int>(NetworkBenchmarkHost::maximumPongsPerPhase)) break;
        EXPECT_EQ(expectMessage<BenchmarkMessage::Pong>(controller).value, static_cast<std::uint64_t>(n));
    }
    if (GetParam().received) {
        send(controller, BenchmarkMessage::Finish{});
        EXPECT_EQ(expectMessage<BenchmarkMessage::Received>(controller).first, 65536);
    } else {
        // Finish is not sent here: the host ends the trial by itself on the surplus byte or ping,
        // and then reports that it is waiting again.
        expectEnd(controller);
        EXPECT_EQ(events.all(), (std::vector<Event>{Event::running(Path::localTCP), Event::waiting()}));
    }
}

// 60000 + 5536 = 65536 bytes meets the announced count exactly, while 60000 + 6000 = 66000 passes
// it by 464 within the second frame. The last two cases lie on either side of the pong limit.
INSTANTIATE_TEST_SUITE_P(Frames, BenchmarkHostUploadTest,
                         ::testing::Values(BenchmarkHostUploadCase{"Exact", {60000, 5536}, 0, true},
                                           BenchmarkHostUploadCase{"CrossingTheCount", {60000, 6000}, 0, false},
                                           BenchmarkHostUploadCase{"PongsAfterTheLastByte", {60000, 5536}, 256, true},
                                           BenchmarkHostUploadCase{"The257thPing", {60000, 5536}, 257, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BenchmarkHostTrialTest, UploadFinishedEarlyEndsTheTrial) {
    auto& controller = connect();
    helloReady(controller, Path::localTCP, 65536, 3);
    idlePingsThenUpload(controller, 3);
    sendBytes(controller, 1000);
    // Only 1000 of 65536 bytes have arrived, so Finish ends the trial instead of being answered
    // with Received.
    send(controller, BenchmarkMessage::Finish{});
    expectEnd(controller);
}

TEST_F(BenchmarkHostTrialTest, RunsAWholeExchangeAndFreesTheHostBeforeItsFinish) {
    auto& first = connect();
    runExchange(first, Path::localTCP, 200000);
    // The first controller still holds its connection: the host waits for its end.
    auto& second = connect();
    // Ready arrives although the first connection is still open, so it is the completed exchange
    // that frees the host and not the disconnect.
    helloReady(second, Path::mappedTCP, 65536, 3);
    EXPECT_EQ(hostState().trials, 2);
    first.connection->close();
    loop.wait(first.serving);
    EXPECT_EQ(events.all(), (std::vector<Event>{Event::running(Path::localTCP), Event::completed(Path::localTCP),
                                                Event::running(Path::mappedTCP), Event::waiting()}));
}

/// What arrives after `download`, and whether the host gets through the phase.
struct BenchmarkHostDownloadCase {
    std::string name;
    // Sends DownloadComplete before the controller has read the download, so the host may meet it
    // while still sending.
    bool completeFirst;
    // Sends bytes to the host after Download, when the controller may send messages but no more
    // data.
    bool byteFrame;
};

class BenchmarkHostDownloadTest : public BenchmarkHostFixture,
                                  public ::testing::WithParamInterface<BenchmarkHostDownloadCase> {};

TEST_P(BenchmarkHostDownloadTest, AnswersPingsAndEndsOnDownloadComplete) {
    auto& controller = connect();
    helloReady(controller, Path::localTCP, 65536, 3);
    idlePingsThenUpload(controller, 3);
    sendBytes(controller, 60000);
    sendBytes(controller, 5536);
    send(controller, BenchmarkMessage::Finish{});
    expectMessage<BenchmarkMessage::Received>(controller);
    send(controller, BenchmarkMessage::Download{});
    if (GetParam().byteFrame) {
        sendBytes(controller, 10);
        // Whatever of the download came first, the stream ends.
        EXPECT_ANY_THROW(for (;;) next(controller));
        // Waits until the host has finished with the connection, so that its closing event is
        // there to compare.
        loop.wait(controller.serving);
        EXPECT_EQ(events.all(), (std::vector<Event>{Event::running(Path::localTCP), Event::waiting()}));
        return;
    }
    // An early DownloadComplete must not cut the download short: receiveDownload still expects the
    // full 65536 bytes.
    if (GetParam().completeFirst) send(controller, BenchmarkMessage::DownloadComplete{});
    receiveDownload(controller, 65536);
    if (!GetParam().completeFirst) send(controller, BenchmarkMessage::DownloadComplete{});
    // A snapshot in answer to Status shows that the host has left the download phase, whichever
    // order the two sides finished in.
    send(controller, BenchmarkMessage::Status{});
    expectMessage<BenchmarkMessage::Snapshot>(controller);
}

INSTANTIATE_TEST_SUITE_P(Order, BenchmarkHostDownloadTest,
                         ::testing::Values(BenchmarkHostDownloadCase{"CompleteAfterReceived", false, false},
                                           BenchmarkHostDownloadCase{"CompleteBeforeReceived", true, false},
                                           BenchmarkHostDownloadCase{"ByteFrame", false, true}),
                         [](const auto& info) { return info.param.name; });

/// The path a controller names against what its connection came through.
struct BenchmarkHostPathCase {
    std::string name;
    Path path;
    // Whether a tunnel snapshot is set up before the controller connects.
    bool tunnelled;
    TransportTestPolicy policy;
    /// none: closed without an answer.
    std::optional<BenchmarkMessage::Value> answer;
};

class BenchmarkHostPathTest : public BenchmarkHostFixture, public ::testing::WithParamInterface<BenchmarkHostPathCase> {
protected:
    // The host already exists when the test body runs, so the case's policy has to reach it
    // through this override.
    TransportTestPolicy hostPolicy() const override { return GetParam().policy; }
};

TEST_P(BenchmarkHostPathTest, ChecksThePathBeforeAnswering) {
    // Set before connecting, so the host finds the tunnel when it checks the path. The snapshot
    // already shows family 4, which leaves the UDP4 case nothing to wait for.
    if (GetParam().tunnelled) tunnels.set([] { return benchmarkHostTunnelSnapshot(4); });
    auto& controller = connect();
    send(controller, BenchmarkMessage::Hello{GetParam().path, {65536, 3}});
    if (!GetParam().answer) {
        expectEnd(controller);
    } else {
        BenchmarkMessage answer = nextMessage(controller);
        // Compares the kind of answer only. It must be an ASSERT, because std::get below would
        // throw if the case expected a different kind.
        ASSERT_EQ(answer.value.index(), GetParam().answer->index());
        if (auto* failure = std::get_if<BenchmarkMessage::Failure>(&answer.value)) {
            EXPECT_EQ(failure->first, std::get<BenchmarkMessage::Failure>(*GetParam().answer).first);
            // Checked against the case's policy, since the expected Failure in the table holds an
            // empty snapshot.
            EXPECT_EQ(failure->second.testPolicy, GetParam().policy);
            closeAndAwaitEnd(controller);
        }
    }
    // The host reports the trial as running before it checks the path, so this holds for the
    // refused paths too.
    EXPECT_EQ(events.all().front(), Event::running(GetParam().path));
}

const TransportTestPolicy benchmarkHostNoDirect{false, false};

// A path that does not fit its connection is closed in silence, whereas one that fits but is
// barred by policy gets a Failure with unavailable. Adaptive gets Ready under the same policy that
// refuses UDP4.
INSTANTIATE_TEST_SUITE_P(
    Paths, BenchmarkHostPathTest,
    ::testing::Values(BenchmarkHostPathCase{"RelayOnAPlainConnection", Path::relay, false, {}, std::nullopt},
                      BenchmarkHostPathCase{"LocalTCPThroughATunnel", Path::localTCP, true, {}, std::nullopt},
                      BenchmarkHostPathCase{"RelayThroughATunnel", Path::relay, true, {}, BenchmarkMessage::Ready{}},
                      BenchmarkHostPathCase{"UDP4ThroughATunnel", Path::udp4, true, {}, BenchmarkMessage::Ready{}},
                      BenchmarkHostPathCase{"LocalTCPRefusedByPolicy", Path::localTCP, false, benchmarkHostNoDirect,
                                            BenchmarkMessage::Failure{NetworkBenchmarkError::unavailable, {}}},
                      BenchmarkHostPathCase{"UDP4RefusedByPolicy", Path::udp4, true, benchmarkHostNoDirect,
                                            BenchmarkMessage::Failure{NetworkBenchmarkError::unavailable, {}}},
                      BenchmarkHostPathCase{"AdaptiveNeverRefused", Path::adaptive, true, benchmarkHostNoDirect,
                                            BenchmarkMessage::Ready{}}),
    [](const auto& info) { return info.param.name; });

TEST_F(BenchmarkHostTrialTest, StoppingMidTrialEndsItWithoutWaiting) {
    auto& controller = connect();
    helloReady(controller, Path::localTCP, 65536, 3);
    host->stop();
    expectEnd(controller);
    // Stopping goes straight from running to stopped, with no waiting event in between.
    EXPECT_EQ(events.all(), (std::vector<Event>{Event::running(Path::localTCP), Event::stopped()}));
    // stop() brings the count back to 0, unlike a closed connection, after which the trial stays
    // counted.
    EXPECT_EQ(hostState().trials, 0);
}

struct BenchmarkHostUDPWaitCase {
    std::string name;
    // Virtual time until the tunnel's snapshot begins to show family 6.
    std::chrono::milliseconds familyAfter;
    std::chrono::milliseconds advance;
    bool ready;
};

class BenchmarkHostUDPWaitTest : public BenchmarkHostFixture,
                                 public ::testing::WithParamInterface<BenchmarkHostUDPWaitCase> {};

TEST_P(BenchmarkHostUDPWaitTest, WaitsForTheFamilyWithinTheUDPWait) {
    const auto shows = virtualClock.now() + GetParam().familyAfter;
    tunnels.set([this, shows] {
        // The clock is read on each call, so a later poll sees the family once its time has come.
        return benchmarkHostTunnelSnapshot(virtualClock.now() >= shows ? std::optional<std::int64_t>(6) : std::nullopt);
    });
    auto& controller = connect();
    send(controller, BenchmarkMessage::Hello{Path::udp6, {65536, 3}});
    // The host must be asleep, one poll interval ahead, before the clock moves. If the clock
    // advanced first, the wait would start from the later time and the 45 seconds would not use it
    // up.
    waitUntil([&] { return virtualClock.nextDeadline() == virtualClock.now() + NetworkBenchmarkHost::udpFamilyPoll; },
              "the first poll");
    virtualClock.advance(GetParam().advance);
    if (GetParam().ready) {
        EXPECT_EQ(expectMessage<BenchmarkMessage::Ready>(controller).value.udpFamily, 6);
        return;
    }
    auto failure = expectMessage<BenchmarkMessage::Failure>(controller);
    EXPECT_EQ(failure.first, NetworkBenchmarkError::timedOut);
    // The host lets go of the trial before it sends the timeout, so a controller that has read the
    // failure no longer finds it active.
    EXPECT_FALSE(hostState().active) << "freed before the answer";
    closeAndAwaitEnd(controller);
    EXPECT_EQ(events.all(), (std::vector<Event>{Event::running(Path::udp6), Event::waiting()}));
}

// In the first case the family appears at exactly the moment the clock reaches, which the >= above
// counts as shown. In the second it would take an hour, and after 45 seconds the host has given up
// with timedOut.
INSTANTIATE_TEST_SUITE_P(Family, BenchmarkHostUDPWaitTest,
                         ::testing::Values(BenchmarkHostUDPWaitCase{"AfterTwoSeconds", std::chrono::seconds(2),
                                                                    std::chrono::seconds(2), true},
                                           BenchmarkHostUDPWaitCase{"Never", std::chrono::hours(1),
                                                                    std::chrono::seconds(45), false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantely::testing
