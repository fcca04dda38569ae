// The relay channel's rules over scripted frames on a virtual clock: what it
// accepts from the relay and what closes it, the credit window and its
// stall, the watchdog, acknowledgements driven by the reader, misuse, close,
// reports and pacing.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VantelyAccessClient/Relay/RelayChannelTimings.hpp"
#include "tests/VantelyAccessClient/Relay/RelayAcknowledgedChannelTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using Timings = RelayChannelTimings;

// Covers both ends of the allowed range, 1 and 65,536 bytes. A write outside it is not just
// refused: it costs the caller the channel.
TEST_F(ScriptedChannelTest, WritesOfOneChunkAreSentWholeAndOthersRefused) {
    struct Case {
        const char* label;
        std::size_t bytes;
        bool sent;
    };
    const std::vector<Case> cases{
        {"one byte", 1, true},
        {"a full chunk", 65536, true},
        {"nothing", 0, false},
        {"one byte over a chunk", 65537, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        // The relay is replaced before the channel, because makeChannel binds the new channel to
        // the relay's current state. The old channel keeps the old state alive through its
        // transport, so its closing does not show up in this case's counts.
        relay = ScriptedRelay();
        channel = makeChannel();
        auto writing = spawnWrite(test.bytes);
        if (test.sent) {
            finishPaced(writing);
            ASSERT_EQ(relay.sentCount(), 1u);
            // A sent frame is the type byte and the payload. The tag appears only on frames the
            // relay delivers.
            Bytes expected{relay_frame::dataType};
            expected.insert(expected.end(), test.bytes, 0x42);
            EXPECT_EQ(relay.sent()[0], expected);
            EXPECT_EQ(channel->metrics().outstandingBytes, static_cast<std::int64_t>(test.bytes));
            EXPECT_EQ(relay.closes(), 0);
        } else {
            EXPECT_EQ(pairingFailureOf(writing), PairingError::denied);
            EXPECT_EQ(relay.sentCount(), 0u);
            EXPECT_EQ(relay.closes(), 1);
        }
    }
}

TEST_F(ScriptedChannelTest, DeliveredFramesWithinTheFormatAreTakenAndAnyOtherClosesTheChannel) {
    struct Case {
        const char* label;
        Bytes frame;
        /// The payload length a read gets; absent: the frame closes the channel.
        std::optional<std::size_t> payload;
    };
    // A delivered data frame is one type byte, the payload and the tag, with a payload of 1 to
    // 65,536 bytes. The last case has the right length and type but is still refused, because this
    // channel has written nothing it could release.
    const std::vector<Case> cases{
        {"the shortest data frame", deliveredData(1), 1},
        {"the longest data frame", deliveredData(65536), 65536},
        {"a data frame without room for a payload", deliveredData(0), std::nullopt},
        {"a data frame one byte over", deliveredData(65537), std::nullopt},
        {"an empty frame", Bytes{}, std::nullopt},
        {"an unknown frame type", Bytes(40, 0x02), std::nullopt},
        {"an acknowledgement of 32 bytes", deliveredAcknowledgement(32), std::nullopt},
        {"an acknowledgement of 34 bytes", deliveredAcknowledgement(34), std::nullopt},
        {"an acknowledgement with nothing pending", deliveredAcknowledgement(), std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        relay = ScriptedRelay();
        channel = makeChannel();
        channel->start();
        // The read must already be waiting, so that a bad frame has someone to fail.
        auto reading = spawnWaitingRead();
        relay.deliver(test.frame);
        if (test.payload) {
            EXPECT_EQ(loop.wait(reading).size(), *test.payload);
            // The extra 1 is the one-byte chunk that spawnWaitingRead consumed first, so the
            // longest frame brings the total to 65,537.
            EXPECT_EQ(channel->metrics().receivedBytes, static_cast<std::int64_t>(1 + *test.payload));
            EXPECT_EQ(relay.closes(), 0);
        } else {
            // The read waiting when the relay misbehaved learns the channel is gone.
            EXPECT_EQ(pairingFailureOf(reading), PairingError::unavailable);
            EXPECT_EQ(relay.closes(), 1);
        }
    }
}

TEST_F(ScriptedChannelTest, AnAcknowledgementReleasesTheOldestChunkWhateverItsTag) {
    channel->start();
    write(100);
    write(200);
    // Acknowledgements are matched by order and not by tag. This one releases the first chunk,
    // leaving 300 - 100 = 200 bytes outstanding, while the totals and peaks still show both
    // chunks.
    relay.deliver(deliveredAcknowledgement(relay_frame::acknowledgementBytes, 0xEE));
    runtime::testing::waitUntil([&] { return channel->metrics().acknowledgedChunks == 1; });
    auto metrics = channel->metrics();
    EXPECT_EQ(metrics.outstandingBytes, 200);
    EXPECT_EQ(metrics.sentBytes, 300);
    EXPECT_EQ(metrics.sentChunks, 2);
    EXPECT_EQ(metrics.largestChunk, 200);
    EXPECT_EQ(metrics.peakOutstandingBytes, 300);
    EXPECT_EQ(metrics.peakOutstandingChunks, 2);
    EXPECT_EQ(relay.closes(), 0);
}

// The receive window counts chunks still queued together with the one a reader holds but has not
// yet acknowledged. Reading one of sixteen therefore frees nothing: 15 queued and 1 owed still
// fill the window.
TEST_F(ScriptedChannelTest, AChunkBeyondTheReceiveWindowClosesTheChannel) {
    struct Case {
        const char* label;
        /// Chunks handed to a reader first; the last of them stays owed.
        int read;
    };
    for (const Case& test : {Case{"sixteen queued", 0}, Case{"fifteen queued and one owed", 1}}) {
        SCOPED_TRACE(test.label);
        relay = ScriptedRelay();
        channel = makeChannel();
        channel->start();
        // Fills the window exactly, which is still allowed; the single chunk delivered further
        // down is the one too many.
        for (int index = 0; index < channelWindow; ++index) relay.deliver(deliveredData(10));
        runtime::testing::waitUntil([&] { return channel->metrics().receivedChunks == channelWindow; });
        for (int index = 0; index < test.read; ++index) EXPECT_EQ(loop.wait(spawnRead()).size(), 10u);
        EXPECT_EQ(relay.closes(), 0);

        relay.deliver(deliveredData(10));
        awaitClosed();
        // The surplus chunk is not counted as received, and closing drops whatever was still
        // buffered.
        EXPECT_EQ(channel->metrics().receivedChunks, channelWindow);
        EXPECT_EQ(channel->metrics().bufferedBytes, 0);
    }
}

TEST_F(ScriptedChannelTest, AWriterWithoutCreditWaitsAndFailsAfterFifteenSeconds) {
    // Not started: no watchdog, so only the credit stall can close the channel.
    for (int index = 0; index < channelWindow; ++index) write(1000);
    // The clock is not moved here, yet the write gets as far as its credit wait, so credit is
    // asked for before pacing. Pacing first would leave it asleep with no wait counted.
    auto waiting = spawnWrite(1000);
    runtime::testing::waitUntil([&] { return channel->metrics().creditWaits == 1 && virtualClock.sleeperCount() == 1; },
                                "a credit wait and its stall timer");
    // Stops one millisecond short, so a timer that fires early is caught too. The limit runs from
    // the start of the wait: pacing the sixteen earlier writes took about 100 ms, so the oldest
    // chunk is already older than the limit at this point.
    virtualClock.advance(Timings::maximumAcknowledgementAge - 1ms);
    EXPECT_FALSE(waiting.isFinished());
    EXPECT_EQ(relay.closes(), 0);

    virtualClock.advance(1ms);
    EXPECT_EQ(pairingFailureOf(waiting), PairingError::unavailable);
    EXPECT_EQ(relay.closes(), 1);
    // The seventeenth chunk was never sent; the writer failed while it was still waiting for
    // credit.
    EXPECT_EQ(relay.sentCount(), relay_frame::windowChunks);
}

TEST_F(ScriptedChannelTest, AnAcknowledgementLetsAWaitingWriterGo) {
    channel->start();
    for (int index = 0; index < channelWindow; ++index) write(1000);
    auto waiting = spawnWrite(1000);
    // Two sleepers here, because a started channel also has its watchdog asleep beside the stall
    // timer.
    runtime::testing::waitUntil([&] { return channel->metrics().creditWaits == 1 && virtualClock.sleeperCount() == 2; },
                                "a credit wait and its stall timer");
    relay.deliver(deliveredAcknowledgement());
    // The freed credit is not the end of it: the write still has its pacing gap to sleep, so the
    // clock has to be moved for it.
    finishPaced(waiting);
    EXPECT_EQ(channel->metrics().sentChunks, channelWindow + 1);
    EXPECT_EQ(channel->metrics().peakOutstandingChunks, channelWindow);
    // Seventeen chunks were sent and one was acknowledged, so sixteen acknowledgements clear the
    // rest. One more would close the channel.
    for (int index = 0; index < channelWindow; ++index) relay.deliver(deliveredAcknowledgement());
    runtime::testing::waitUntil([&] { return channel->metrics().outstandingBytes == 0; }, "every acknowledgement");
    // The stall timer went with the wait, and the watchdog sees nothing pending.
    runtime::testing::advanceOnceAsleep(virtualClock, 1, Timings::maximumAcknowledgementAge + 5s,
                                        "the watchdog alone asleep");
    // Once the watchdog sleeps again, its check is over, so the close count below is read after
    // the check and not during it.
    runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "the watchdog asleep again");
    EXPECT_EQ(relay.closes(), 0);
}

TEST_F(ScriptedChannelTest, TheWatchdogClosesAChannelWhoseOldestChunkIsFifteenSecondsOld) {
    channel->start();
    // The first write is not paced, so the clock has not moved and the chunk's age equals the time
    // advanced below.
    write(1000);
    auto reading = spawnWaitingRead();
    const auto ticks = Timings::maximumAcknowledgementAge / Timings::watchdogInterval;
    // Runs all rounds but the last that fit in the age limit. Time moves one interval at a time,
    // and only when the watchdog is asleep, so that no round is skipped.
    for (std::int64_t tick = 1; tick < ticks; ++tick) {
        runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "the watchdog asleep");
        virtualClock.advance(Timings::watchdogInterval);
    }
    EXPECT_EQ(relay.closes(), 0);
    runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "the watchdog asleep");
    virtualClock.advance(Timings::watchdogInterval);
    EXPECT_EQ(pairingFailureOf(reading), PairingError::unavailable);
    EXPECT_EQ(relay.closes(), 1);
}

TEST_F(ScriptedChannelTest, AChunkIsAcknowledgedOnlyWhenItsReaderComesBack) {
    channel->start();
    relay.deliver(deliveredData(5, 0x01));
    relay.deliver(deliveredData(6, 0x02));
    runtime::testing::waitUntil([&] { return channel->metrics().receivedChunks == 2; }, "both chunks queued");
    EXPECT_EQ(loop.wait(spawnRead()).size(), 5u);
    EXPECT_EQ(relay.sentCount(), 0u);
    // The chunk already handed out still counts, 5 + 6 = 11, because it stays owed until the
    // reader comes back.
    EXPECT_EQ(channel->metrics().bufferedBytes, 11);

    EXPECT_EQ(loop.wait(spawnRead()).size(), 6u);
    auto third = spawnRead();
    // The second chunk's acknowledgement leaves before the third read waits.
    runtime::testing::waitUntil([&] { return relay.sentCount() == 2; }, "two acknowledgements");
    // Each acknowledgement carries the tag of the chunk it answers, and they leave in the order
    // the chunks arrived.
    EXPECT_EQ(relay.sent()[0], deliveredAcknowledgement(relay_frame::acknowledgementBytes, 0x01));
    EXPECT_EQ(relay.sent()[1], deliveredAcknowledgement(relay_frame::acknowledgementBytes, 0x02));
    EXPECT_EQ(channel->metrics().bufferedBytes, 0);
    EXPECT_EQ(channel->metrics().peakBufferedBytes, 11);
    channel->close();
    EXPECT_EQ(pairingFailureOf(third), PairingError::unavailable);
}

TEST_F(ScriptedChannelTest, AReadFailsWithDeniedOnAClosedChannelAndWithUnavailableWhenItWasWaiting) {
    struct Case {
        const char* label;
        bool waitingFirst;
        PairingError expected;
    };
    for (const Case& test : {Case{"read after close", false, PairingError::denied},
                             Case{"read waiting at close", true, PairingError::unavailable}}) {
        SCOPED_TRACE(test.label);
        relay = ScriptedRelay();
        channel = makeChannel();
        channel->start();
        runtime::Task<Bytes> reading;
        // The two cases differ only in whether the read comes before or after the close. A read
        // caught by the close is told the connection went away, while one asked for afterwards
        // counts as misuse.
        if (test.waitingFirst) reading = spawnWaitingRead();
        channel->close();
        if (!test.waitingFirst) reading = spawnRead();
        EXPECT_EQ(pairingFailureOf(reading), test.expected);
        EXPECT_EQ(relay.closes(), 1);
    }
}

TEST_F(ScriptedChannelTest, ASecondConcurrentReadIsDeniedAndFailsTheFirst) {
    channel->start();
    auto first = spawnWaitingRead();
    // Overlapping reads are not queued. The second one closes the channel, which then fails the
    // first; the loopback TCP channel differs, as it refuses the second read and leaves the
    // waiting one alone.
    EXPECT_EQ(pairingFailureOf(spawnRead()), PairingError::denied);
    EXPECT_EQ(pairingFailureOf(first), PairingError::unavailable);
    EXPECT_EQ(relay.closes(), 1);
}

TEST_F(ScriptedChannelTest, MisusedWritesAndFinishesAreDeniedAndCloseTheChannel) {
    struct Case {
        const char* label;
        std::function<runtime::Task<void>()> second;
    };
    // These run only after the first write holds the slot, and they act on whichever channel the
    // fixture has at that moment.
    const std::vector<Case> cases{
        {"a write during a write", [&] { return spawnWrite(10); }},
        {"a finish during a write", [&] { return spawnFinish(); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        relay = ScriptedRelay();
        channel = makeChannel();
        write(10);
        // The next write sleeps in pacing, holding the write slot.
        auto first = spawnWrite(10);
        runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "a pacing sleep");
        EXPECT_EQ(pairingFailureOf(test.second()), PairingError::denied);
        EXPECT_EQ(relay.closes(), 1);
        // Closing does not cut the pacing sleep short here, so the clock is moved for the first
        // write to wake and find the channel gone.
        virtualClock.advance(1s);
        EXPECT_EQ(pairingFailureOf(first), PairingError::unavailable);
        EXPECT_EQ(relay.sentCount(), 1u);
    }
    relay = ScriptedRelay();
    channel = makeChannel();
    // Finishing is refused on a closed channel even though nothing is outstanding, unlike on an
    // open one, where it would return at once.
    channel->close();
    EXPECT_EQ(pairingFailureOf(spawnFinish()), PairingError::denied);
}

TEST_F(ScriptedChannelTest, FinishWritesReturnsOnceEveryChunkIsAcknowledged) {
    // With nothing outstanding there is nothing to wait for, so this returns even before the
    // channel is started.
    loop.wait(spawnFinish());
    channel->start();
    write(10);
    write(20);
    auto finishing = spawnFinish();
    // A drain wait is counted as a credit wait. Finishing waits again after each acknowledgement
    // that leaves chunks pending, so the count goes from 1 to 2 while the 20-byte chunk is still
    // out.
    runtime::testing::waitUntil([&] { return channel->metrics().creditWaits == 1; }, "a drain wait");
    relay.deliver(deliveredAcknowledgement());
    runtime::testing::waitUntil([&] { return channel->metrics().creditWaits == 2; }, "a second drain wait");
    EXPECT_FALSE(finishing.isFinished());
    relay.deliver(deliveredAcknowledgement());
    loop.wait(finishing);
    auto metrics = channel->metrics();
    EXPECT_EQ(metrics.acknowledgedChunks, 2);
    EXPECT_EQ(metrics.outstandingBytes, 0);
    EXPECT_EQ(relay.closes(), 0);
    // Writing goes on after a finish.
    write(30);
}

TEST_F(ScriptedChannelTest, CloseFailsTheWaitersOnceAndReportsOnce) {
    channel->start();
    write(10);
    auto reading = spawnWaitingRead();
    auto finishing = spawnFinish();
    runtime::testing::waitUntil([&] { return channel->metrics().creditWaits == 1; }, "a drain wait");
    channel->close();
    // The second close must change nothing: no further transport close and no further report.
    channel->close();
    EXPECT_EQ(pairingFailureOf(reading), PairingError::unavailable);
    EXPECT_EQ(pairingFailureOf(finishing), PairingError::unavailable);
    EXPECT_EQ(relay.closes(), 1);
    // The chunk read above adds no change report, because the clock has not moved since the start
    // report.
    EXPECT_EQ(reportedOutcomes(), (std::vector<Outcome>{Outcome::started, Outcome::cancelled}));
    const auto last = recorded.events().back();
    ASSERT_TRUE(last.relayMetrics);
    // The 10 bytes were never acknowledged. The outstanding count is cleared before the last
    // report is made, while the sent total is kept.
    EXPECT_EQ(last.relayMetrics->outstandingBytes, 0);
    EXPECT_EQ(last.relayMetrics->sentBytes, 10);
    // A close the caller asked for is reported as cancelled and carries no failure.
    EXPECT_FALSE(last.failure);
}

TEST_F(ScriptedChannelTest, ABrokenTransportOrACancelledReadClosesTheChannel) {
    struct Case {
        const char* label;
        std::function<void(runtime::Task<Bytes>&)> breakIt;
        bool cancelled;
    };
    const std::vector<Case> cases{
        {"the transport stops receiving", [&](runtime::Task<Bytes>&) { relay.breakReceiving(); }, false},
        {"the reading task is cancelled", [&](runtime::Task<Bytes>& reading) { reading.cancel(); }, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        relay = ScriptedRelay();
        channel = makeChannel();
        channel->start();
        auto reading = spawnWaitingRead();
        test.breakIt(reading);
        // A cancelled task ends as aborted and not with a PairingError, so the two cases need
        // different checks. Both must close the transport exactly once.
        if (test.cancelled)
            EXPECT_TRUE(runtime::testing::endsAborted(loop, reading));
        else
            EXPECT_EQ(pairingFailureOf(reading), PairingError::unavailable);
        EXPECT_EQ(relay.closes(), 1);
    }
}

TEST_F(ScriptedChannelTest, AWriteCancelledInItsPacingSleepSendsNothingAndClosesTheChannel) {
    // The first write has no gap to wait for and leaves at once; its gap is what the second one
    // sleeps in.
    write(10);
    auto second = spawnWrite(10);
    runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "a pacing sleep");
    second.cancel();
    EXPECT_TRUE(runtime::testing::endsAborted(loop, second));
    EXPECT_EQ(relay.closes(), 1);
    EXPECT_EQ(relay.sentCount(), 1u);
    EXPECT_EQ(channel->metrics().sentChunks, 1);
}

TEST_F(ScriptedChannelTest, DestroyingTheChannelClosesItsTransport) {
    channel->start();
    channel.reset();
    // Checked without waiting, so the close has to happen as the last reference goes. The work
    // begun by start must therefore not keep the channel alive.
    EXPECT_EQ(relay.closes(), 1);
}

TEST_F(ScriptedChannelTest, ChangeReportsAreSpacedTwoSecondsFromAnyEarlierReport) {
    channel->start();
    // Each frame is reported on (or not) before the next one is asked for.
    auto deliverAndRead = [&] {
        // The channel asks for its next frame only when it is done with the last one. One more
        // request than before thus shows that the report for this frame was made or skipped.
        const int asked = relay.receives();
        relay.deliver(deliveredData(1));
        loop.wait(spawnRead());
        runtime::testing::waitUntil([&] { return relay.receives() == asked + 1; }, "the frame handled");
    };
    runtime::testing::waitUntil([&] { return relay.receives() == 1; }, "the receive loop");
    deliverAndRead();  // within the spacing of the start report
    virtualClock.advance(Timings::reportSpacing);
    deliverAndRead();
    deliverAndRead();  // within the spacing of that change report
    virtualClock.advance(Timings::reportSpacing - 1ms);
    deliverAndRead();
    channel->close();
    // With the start report at 0 s, the chunk at 2 s is reported, and those at 0 s, 2 s again and
    // 3.999 s are not. The close is reported at 3.999 s all the same, so the spacing does not hold
    // it back.
    EXPECT_EQ(reportedOutcomes(), (std::vector<Outcome>{Outcome::started, Outcome::changed, Outcome::cancelled}));
}

TEST(RelayChannelPacing, TheMessageRateHoldsSmallChunksAndTheByteRateLargeOnes) {
    struct Case {
        RelayChannelPacing pacing;
        std::size_t bytes;
        std::int64_t nanoseconds;
    };
    // The gap is the longer of one message at the message rate and the chunk at the byte rate, cut
    // to whole nanoseconds. For host that is 250 messages and 7,000,000 bytes a second: 1 byte
    // gives 4 ms, 28,000 bytes is where both agree, and 65,536 bytes take 9,362,285 ns.
    const std::vector<Case> cases{
        {RelayChannelPacing::host, 1, 4'000'000},
        {RelayChannelPacing::host, 28'000, 4'000'000},
        {RelayChannelPacing::host, 65'536, 9'362'285},
        {RelayChannelPacing::controller, 10'000, 10'000'000},
        {RelayChannelPacing::controller, 65'536, 65'536'000},
        {RelayChannelPacing::loopbackBaseline, 20'000, 6'666'666},
        {RelayChannelPacing::loopbackBaseline, 30'000, 10'000'000},
        {RelayChannelPacing::loopbackThroughputProbe, 40'000, 6'666'666},
        {RelayChannelPacing::loopbackThroughputProbe, 60'000, 10'000'000},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(caseName(test.pacing)) + " " + std::to_string(test.bytes));
        EXPECT_EQ(relayPacingInterval(relayPacingRates(test.pacing), test.bytes).count(), test.nanoseconds);
    }
}

TEST_F(ScriptedChannelTest, PacingSpacesChunksByTheLastChunksGapAndSavesNoIdleTime) {
    struct Case {
        Channel::Pacing pacing;
        std::size_t first;
        std::chrono::nanoseconds gap;
    };
    const std::vector<Case> cases{
        {Channel::Pacing::controller, 100, 10ms},
        {Channel::Pacing::controller, 50'000, 50ms},
        {Channel::Pacing::host, 100, 4ms},
        {Channel::Pacing::loopbackThroughputProbe, 60'000, 10ms},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(caseName(test.pacing)) + " " + std::to_string(test.first));
        relay = ScriptedRelay();
        channel = makeChannel(test.pacing);
        write(test.first);
        // The first chunk left without a sleep, so the present time is also its sending time.
        const auto left = virtualClock.now();
        auto second = spawnWrite(1);
        runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "a pacing sleep");
        // The gap comes from the size of the chunk before, not of the one waiting: 50,000 bytes at
        // the controller rate hold back even this one-byte write for 50 ms.
        EXPECT_EQ(virtualClock.nextDeadline(), left + test.gap);
        virtualClock.advance(test.gap);
        loop.wait(second);
        const auto paced = std::chrono::duration_cast<std::chrono::microseconds>(test.gap).count();
        // The metric adds up time slept in pacing, so a 10 ms gap counts as 10,000.
        EXPECT_EQ(channel->metrics().pacingMicroseconds, paced);

        // After an idle pause the next chunk leaves at once, and the one
        // after it still waits a whole gap.
        virtualClock.advance(10s);
        // A plain wait is enough, since this write must not sleep; the unchanged pacing total
        // confirms it.
        loop.wait(spawnWrite(1));
        EXPECT_EQ(channel->metrics().pacingMicroseconds, paced);
        auto after = spawnWrite(1);
        runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "a pacing sleep");
        // The gap is reckoned from the chunk just sent. Ten idle seconds do not add up to a burst
        // of unpaced chunks.
        EXPECT_EQ(*virtualClock.nextDeadline() - virtualClock.now(),
                  relayPacingInterval(relayPacingRates(test.pacing), 1));
        virtualClock.advance(1s);
        loop.wait(after);
        EXPECT_EQ(relay.sentCount(), 4u);
    }
}

TEST_F(ScriptedChannelTest, AcknowledgementTimesAreSummedAndTheLargestKept) {
    channel->start();
    write(10);
    virtualClock.advance(3ms);
    relay.deliver(deliveredAcknowledgement());
    runtime::testing::waitUntil([&] { return channel->metrics().acknowledgedChunks == 1; });
    // Only 3 ms have passed of a gap of about 6.67 ms, so this write moves the clock over the rest
    // before its chunk leaves. The acknowledgement time counts from the sending, so that sleep is
    // not part of the 1500 ms.
    write(10);
    virtualClock.advance(1500ms);
    relay.deliver(deliveredAcknowledgement());
    runtime::testing::waitUntil([&] { return channel->metrics().acknowledgedChunks == 2; });
    auto metrics = channel->metrics();
    // The sum is 1,503,000 microseconds, and the longer of the two times is kept separately.
    EXPECT_EQ(metrics.acknowledgementMicroseconds, 3'000 + 1'500'000);
    EXPECT_EQ(metrics.maximumAcknowledgementMicroseconds, 1'500'000);
    EXPECT_EQ(metrics.protocolVersion, 3);
    EXPECT_EQ(metrics.windowChunks, channelWindow);
    // These are the rates of the throughput probe, the pacing makeChannel uses by default: 60,000
    // bytes take 10 ms, and small chunks are about 6.67 ms apart.
    EXPECT_EQ(metrics.sendBytesPerSecond, std::optional<std::int64_t>(6'000'000));
    EXPECT_EQ(metrics.sendMessagesPerSecond, std::optional<std::int64_t>(150));
}

}  // namespace
}  // namespace vantely::testing
