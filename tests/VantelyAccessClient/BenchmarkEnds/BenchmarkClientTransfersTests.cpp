// The controller's upload and download against a scripted host over
// loopback TCP: what the host reports, the probes and their pongs, and the
// failures a wrong report or extra payload brings.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>

#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientTransfers.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientScriptedHost.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Message = BenchmarkMessage;

// One frame of 60000 bytes and one of 5536, so each transfer has a frame boundary after which a
// probe is due.
constexpr std::int64_t benchmarkClientTransfersCount = 65536;

// Runs the client's half of a transfer as a task on the loop while the test body plays the host in
// step with it. Each read by the host waits for the client's next frame, so the order of the calls
// in a test is the order on the wire.
class BenchmarkClientTransfersTest : public testing::BenchmarkClientScriptedHostFixture {
protected:
    // Shared with the upload task, so a test can still count the round-trip samples after the task
    // has ended.
    std::shared_ptr<BenchmarkPings> uploadPings = std::make_shared<BenchmarkPings>(virtualClock.clock());

    runtime::Task<std::string> upload() {
        return runtime::spawn(loop.executor(), uploadPayload(benchmarkClientTransfersCount, clientWriter, clientReader,
                                                             uploadPings, closeChannel()));
    }
    runtime::Task<NetworkBenchmarkTransfer> download() {
        // The reader and writer go in by reference and the lambda holds the fixture, so the task
        // must end before TearDown and SetUp replace them.
        return runtime::spawn(loop.executor(), [this]() {
            return measureDownload(benchmarkClientTransfersCount, *clientReader, *clientWriter, virtualClock.clock());
        });
    }
    /// Reads the upload as the host: payload, the probe after the first
    /// frame, payload, finish.
    void hostReadsTheUpload() {
        // std::get throws if a message comes where payload is due, so this checks the order of the
        // frames as well as their sizes: 60000 + 5536 = 65536.
        EXPECT_EQ(std::get<Bytes>(hostReads().value).size(), 60000u);
        EXPECT_EQ(hostReadsMessage(), Message{Message::Ping{1}});
        EXPECT_EQ(std::get<Bytes>(hostReads().value).size(), 5536u);
        EXPECT_EQ(hostReadsMessage(), Message{Message::Finish{}});
    }
    template <class T>
    std::string failure(const runtime::Task<T>& task) {
        return testing::benchmarkFailureName(runtime::testing::failureOf(loop, task));
    }
};

TEST_F(BenchmarkClientTransfersTest, AnUploadTheHostConfirmsReturnsTheCommonDigest) {
    auto task = upload();
    hostReadsTheUpload();
    // The pong goes before the report, because a report that arrives while the probe is unanswered
    // fails the upload.
    hostSends({Message::Pong{1}});
    hostSends({Message::Received{benchmarkClientTransfersCount, patternDigest(benchmarkClientTransfersCount)}});
    EXPECT_EQ(loop.wait(task), patternDigest(benchmarkClientTransfersCount));
    EXPECT_EQ(uploadPings->samples().size(), 1u);
    // The failure action must not run on success: the channel stays open for what follows the
    // upload.
    EXPECT_EQ(*closes, 0);
}

struct BenchmarkClientUploadReportCase {
    std::string name;
    // False leaves ping 1 unanswered when an otherwise correct report arrives.
    bool answersTheProbe;
    // The byte count the host claims, whatever it really read.
    std::int64_t count;
    bool upperCaseDigest;
};

TEST_F(BenchmarkClientTransfersTest, AWrongUploadReportIsAnIntegrityFailureThatClosesTheChannel) {
    const BenchmarkClientUploadReportCase cases[] = {
        {"one byte short", true, benchmarkClientTransfersCount - 1, false},
        {"upper-case digest", true, benchmarkClientTransfersCount, true},
        {"a probe still pending", false, benchmarkClientTransfersCount, false},
    };
    for (const auto& row : cases) {
        // A failed upload closes its channel, so each row needs a new pair. gtest runs SetUp
        // before the body and TearDown after it, so tearing down first keeps the calls paired.
        TearDown();
        SetUp();
        *closes = 0;
        // A new object for each row, so that no probe or sample of the row before counts in this
        // one.
        uploadPings = std::make_shared<BenchmarkPings>(virtualClock.clock());
        auto task = upload();
        hostReadsTheUpload();
        if (row.answersTheProbe) hostSends({Message::Pong{1}});
        std::string digest = patternDigest(benchmarkClientTransfersCount);
        // The same digest in other letters: the client is expected to compare the text exactly,
        // not the bytes it spells.
        if (row.upperCaseDigest)
            for (char& character : digest) character = static_cast<char>(std::toupper(character));
        hostSends({Message::Received{row.count, digest}});
        EXPECT_EQ(failure(task), "integrity") << row.name;
        // At least one: the test leaves open how often the failure action runs.
        EXPECT_GE(*closes, 1) << row.name;
    }
}

TEST_F(BenchmarkClientTransfersTest, PayloadFromTheHostDuringAnUploadIsAProtocolViolation) {
    auto task = upload();
    hostReadsTheUpload();
    // During an upload the host may send only messages, so even ten bytes of the right pattern
    // break the protocol.
    hostSendsPayload(0, 10);
    EXPECT_EQ(failure(task), "protocolViolation");
    EXPECT_GE(*closes, 1);
}

TEST_F(BenchmarkClientTransfersTest, PongTwoAnsweringPingOneFailsTheUpload) {
    auto task = upload();
    hostReadsTheUpload();
    // Only ping 1 is outstanding, so a pong must carry that number and not merely arrive.
    hostSends({Message::Pong{2}});
    EXPECT_EQ(failure(task), "protocolViolation");
}

struct BenchmarkClientDownloadProbeCase {
    std::string name;
    std::chrono::milliseconds beforeTheSecondFrame;
    // How many pings the client sends in the row, and so also how many pongs the host returns and
    // how many samples the result holds.
    std::size_t probes;
};

TEST_F(BenchmarkClientTransfersTest, ADownloadInTwoFramesIsProbedAfterTheFirstAndAfterAPause) {
    const BenchmarkClientDownloadProbeCase cases[] = {{"no pause", 0ms, 1}, {"100 ms pause", 100ms, 2}};
    for (const auto& row : cases) {
        TearDown();
        SetUp();
        auto task = download();
        EXPECT_EQ(hostReadsMessage(), Message{Message::Download{}});
        hostSendsPayload(0, 60000);
        EXPECT_EQ(hostReadsMessage(), Message{Message::Ping{1}}) << row.name;
        // Ping 1 has been read by now, which shows that the client took in the first frame. The
        // time therefore passes between the two frames.
        virtualClock.advance(row.beforeTheSecondFrame);
        hostSendsPayload(60000, 5536);
        // Read only where a second probe is due. In the row without a pause the client would be
        // waiting for the host's report, and this read would never end.
        if (row.probes == 2) {
            EXPECT_EQ(hostReadsMessage(), Message{Message::Ping{2}}) << row.name;
        }
        for (std::uint64_t sequence = 1; sequence <= row.probes; ++sequence) hostSends({Message::Pong{sequence}});
        hostSends({Message::Received{benchmarkClientTransfersCount, patternDigest(benchmarkClientTransfersCount)}});
        EXPECT_EQ(hostReadsMessage(), Message{Message::DownloadComplete{}}) << row.name;
        const NetworkBenchmarkTransfer transfer = loop.wait(task);
        EXPECT_EQ(transfer.bytes(), benchmarkClientTransfersCount);
        EXPECT_EQ(transfer.sha256(), patternDigest(benchmarkClientTransfersCount));
        EXPECT_EQ(transfer.loadedRTTMilliseconds().size(), row.probes) << row.name;
        // Only the test moves the clock, so the measured time is exactly the pause: 0 s in one row
        // and 0.1 s in the other.
        EXPECT_EQ(transfer.seconds(), std::chrono::duration<double>(row.beforeTheSecondFrame).count());
    }
}

TEST_F(BenchmarkClientTransfersTest, APendingProbeDelaysDownloadCompleteUntilItsPong) {
    auto task = download();
    EXPECT_EQ(hostReadsMessage(), Message{Message::Download{}});
    hostSendsPayload(0, 60000);
    EXPECT_EQ(hostReadsMessage(), Message{Message::Ping{1}});
    hostSendsPayload(60000, 5536);
    hostSends({Message::Received{benchmarkClientTransfersCount, patternDigest(benchmarkClientTransfersCount)}});
    // Count and digest already match here; the pong to ping 1 is all that is outstanding.
    EXPECT_FALSE(task.isFinished());
    hostSends({Message::Pong{1}});
    EXPECT_EQ(hostReadsMessage(), Message{Message::DownloadComplete{}}) << "only after the pong";
    EXPECT_EQ(loop.wait(task).loadedRTTMilliseconds().size(), 1u);
}

struct BenchmarkClientDownloadFailureCase {
    std::string name;
    // Size of the frame after the first 60000 bytes: 6000 makes 66000, past the 65536 asked for,
    // and 5535 makes 65535, one short.
    std::size_t secondFrame;
    // Whether the pong and the report follow. The frame past the count fails the download by
    // itself, without a report.
    bool reports;
    std::string failure;
};

TEST_F(BenchmarkClientTransfersTest, ADownloadPastItsCountOrShortOfItFails) {
    const BenchmarkClientDownloadFailureCase cases[] = {{"a frame past the count", 6000, false, "limit"},
                                                        {"one byte short", 5535, true, "integrity"}};
    for (const auto& row : cases) {
        TearDown();
        SetUp();
        auto task = download();
        EXPECT_EQ(hostReadsMessage(), Message{Message::Download{}});
        hostSendsPayload(0, 60000);
        EXPECT_EQ(hostReadsMessage(), Message{Message::Ping{1}});
        hostSendsPayload(60000, row.secondFrame);
        if (row.reports) {
            hostSends({Message::Pong{1}});
            // The report claims the full count and its digest although one byte fewer was sent, so
            // the failure must come from what the client itself received.
            hostSends({Message::Received{benchmarkClientTransfersCount, patternDigest(benchmarkClientTransfersCount)}});
        }
        EXPECT_EQ(failure(task), row.failure) << row.name;
    }
}

}  // namespace
}  // namespace vantely
