/*
 * Exercises benchmark runs: which paths are tested and in what order, how stages and results reach
 * the model, and how a run ends. startRun makes a client at once, and each path then waits in a
 * scripted test until the bench answers it, which also drains the main actor and lets the run move
 * on. Several tests hold on to a stage callback or a pending test after cancelling, to show that
 * reports from an old run reach neither the idle model nor the next run.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "Platform/Runtime/Observation.hpp"
#include "tests/VantelyLinkUI/NetworkBenchmarkModelTesting.hpp"

namespace vantely::testing {
namespace {

// Reduces results to their paths, so one comparison checks both their order and their number.
std::vector<NetworkBenchmarkPath> networkBenchmarkPathsOf(const std::vector<NetworkBenchmarkResult>& results) {
    std::vector<NetworkBenchmarkPath> paths;
    for (const auto& result : results) paths.push_back(result.path());
    return paths;
}

TEST(NetworkBenchmarkModelRunTests, AFullRunTestsEveryPathInOrderWithTheRunOptions) {
    NetworkBenchmarkModelBench bench;
    bench.loadLink();
    bench.model->startRun();
    EXPECT_TRUE(bench.model->isRunning());
    // The client is there before any drain, so startRun makes it directly and not in queued work.
    ASSERT_EQ(bench.clients.size(), 1u);
    EXPECT_EQ(bench.clients[0].serviceURL, "https://access.vantely.app");
    EXPECT_EQ(bench.clients[0].policy, (TransportTestPolicy{true, false}));
    const auto everyPath = allCases<NetworkBenchmarkPath>();
    for (const auto path : everyPath) {
        // Needed for the first path, whose test starts as queued work; for later paths answer()
        // has already drained.
        bench.drain();
        ASSERT_TRUE(bench.model->isRunning());
        EXPECT_EQ(bench.model->currentPath(), path);
        EXPECT_EQ(bench.test().path, path);
        EXPECT_EQ(bench.test().options, (NetworkBenchmarkOptions{8388608, 12}));
        bench.answer();
    }
    EXPECT_FALSE(bench.model->isRunning());
    EXPECT_EQ(bench.model->currentPath(), std::nullopt);
    // One client serves the whole run and is closed once, after the last path.
    EXPECT_EQ(bench.clients[0].client->closes, 1);
    EXPECT_EQ(networkBenchmarkPathsOf(bench.model->results()),
              std::vector<NetworkBenchmarkPath>(everyPath.begin(), everyPath.end()));
    EXPECT_EQ(bench.model->results(), bench.model->report().results);
}

TEST(NetworkBenchmarkModelRunTests, AOnePathRunTestsOnlyThatPath) {
    NetworkBenchmarkModelBench bench;
    bench.loadLink();
    bench.model->startRun(NetworkBenchmarkPath::mappedTCP);
    bench.drain();
    bench.answer();
    EXPECT_FALSE(bench.model->isRunning());
    EXPECT_EQ(bench.clients[0].client->tests.size(), 1u);
    EXPECT_EQ(networkBenchmarkPathsOf(bench.model->results()),
              std::vector<NetworkBenchmarkPath>{NetworkBenchmarkPath::mappedTCP});
}

TEST(NetworkBenchmarkModelRunTests, TheStageComesFromAnyThreadAndIsCarriedIntoTheNextPath) {
    NetworkBenchmarkModelBench bench;
    bench.loadLink();
    bench.model->startRun();
    bench.drain();
    // The callback is copied into the thread and joined, so the stage is handed over before the
    // drain that applies it.
    std::thread([stage = bench.test().stage] { stage("credentials"); }).join();
    bench.drain();
    EXPECT_EQ(bench.model->stage(), "credentials");
    // The stage and the answer are handled in one drain. The model moves on to udp4 and still
    // shows "complete", because a new path does not clear the stage; it changes when that path
    // reports its own.
    bench.test().stage("complete");
    bench.answer();
    EXPECT_EQ(bench.model->currentPath(), NetworkBenchmarkPath::udp4);
    EXPECT_EQ(bench.model->stage(), "complete");
    bench.test().stage("tunnel-setup");
    bench.drain();
    EXPECT_EQ(bench.model->stage(), "tunnel-setup");
    bench.model->cancelRun();
}

TEST(NetworkBenchmarkModelRunTests, CancellingDuringAPathDropsItsResultAndKeepsEarlierOnes) {
    NetworkBenchmarkModelBench bench;
    bench.loadLink();
    bench.model->startRun();
    bench.drain();
    bench.answer();
    bench.test().stage("upload");
    bench.drain();
    // Holds the pending test itself, so that it can still report and answer after the run is
    // cancelled.
    auto late = bench.clients[0].client->tests.back();
    bench.model->cancelRun();
    EXPECT_FALSE(bench.model->isRunning());
    EXPECT_EQ(bench.model->currentPath(), std::nullopt);
    EXPECT_EQ(bench.model->stage(), "");
    // At least one close is required here; the exact number is left open.
    EXPECT_GE(bench.clients[0].client->closes, 1);
    // What the cancelled path still reports, and its result, reach nothing.
    late->stage("download");
    late->answer.resume(benchmarkResult(late->path));
    bench.drain();
    EXPECT_EQ(bench.model->stage(), "");
    EXPECT_EQ(networkBenchmarkPathsOf(bench.model->results()),
              std::vector<NetworkBenchmarkPath>{NetworkBenchmarkPath::relay});
    // The relay path was answered and the second one cancelled; a third test would mean that the
    // run went on after the cancel.
    EXPECT_EQ(bench.clients[0].client->tests.size(), 2u);
}

TEST(NetworkBenchmarkModelRunTests, AStageOfACancelledRunDoesNotReachTheNextRun) {
    NetworkBenchmarkModelBench bench;
    bench.loadLink();
    bench.model->startRun(NetworkBenchmarkPath::relay);
    bench.drain();
    auto stale = bench.test().stage;
    bench.model->cancelRun();
    bench.model->startRun(NetworkBenchmarkPath::udp4);
    bench.drain();
    // Another run is active now, so checking isRunning would not be enough to reject this report;
    // a callback has to be tied to the run it was made for.
    stale("download");
    bench.drain();
    EXPECT_EQ(bench.model->stage(), "");
    EXPECT_TRUE(bench.model->isRunning());
    bench.answer();
    EXPECT_EQ(networkBenchmarkPathsOf(bench.model->results()),
              std::vector<NetworkBenchmarkPath>{NetworkBenchmarkPath::udp4});
}

TEST(NetworkBenchmarkModelRunTests, The65thResultDropsTheOldest) {
    NetworkBenchmarkModelBench bench;
    bench.loadLink();
    // Each run adds one result starting at 1'700'000'000 plus its mark. After marks 0 to 64 there
    // are 65 results, so mark 0 is dropped, leaving 1 at the front and 64 at the back.
    for (std::int64_t mark = 0; mark < 65; ++mark) {
        bench.model->startRun(NetworkBenchmarkPath::relay);
        bench.drain();
        bench.answer(mark);
    }
    const auto& results = bench.model->results();
    ASSERT_EQ(results.size(), 64u);
    EXPECT_EQ(results.front().startedAt().secondsSince1970, 1'700'000'001);
    EXPECT_EQ(results.back().startedAt().secondsSince1970, 1'700'000'064);
    EXPECT_EQ(results, bench.model->report().results);
}

TEST(NetworkBenchmarkModelRunTests, StartingWhileRunningStartsNothing) {
    NetworkBenchmarkModelBench bench;
    bench.loadLink();
    bench.model->startRun();
    bench.model->startRun(NetworkBenchmarkPath::relay);
    EXPECT_EQ(bench.clients.size(), 1u);
    bench.model->cancelRun();
}

TEST(NetworkBenchmarkModelRunTests, APreviewRunsNothing) {
    NetworkBenchmarkModelBench preview(true);
    preview.loadLink();
    preview.model->startRun();
    EXPECT_TRUE(preview.clients.empty());
    EXPECT_FALSE(preview.model->isRunning());
}

TEST(NetworkBenchmarkModelRunTests, AClientThatCannotBeMadeIsAnInvalidLink) {
    NetworkBenchmarkModelBench bench;
    bench.loadLink();
    // Makes the bench's makeClient throw. startRun has to catch this and report an invalid link,
    // whatever the exception's type says.
    bench.clientFailure = std::make_exception_ptr(std::invalid_argument("no service"));
    bench.model->startRun();
    EXPECT_EQ(bench.model->error(), NetworkBenchmarkError::invalidLink);
    EXPECT_FALSE(bench.model->isRunning());
}

TEST(NetworkBenchmarkModelRunTests, ResultsNotifyOnEveryAssignmentOtherPropertiesOnlyOnChange) {
    NetworkBenchmarkModelBench bench;
    int resultChanges = 0;
    int hostingChanges = 0;
    runtime::ObservationTracking results;
    // Registers again from its own change callback, so that later changes are counted too. It is a
    // std::function because the lambda has to call itself by name.
    std::function<void()> track = [&] {
        results = runtime::withObservationTracking([&] { (void)bench.model->results(); }, [&] {
            ++resultChanges;
            track();
        });
    };
    track();
    auto hosting = runtime::withObservationTracking([&] { (void)bench.model->isHosting(); },
                                                    [&] { ++hostingChanges; });
    // Hosting is already false, so this stop changes no value and must not notify.
    bench.model->stopHosting();
    EXPECT_EQ(hostingChanges, 0);
    bench.loadLink();
    for (int run = 0; run < 2; ++run) {
        bench.model->startRun(NetworkBenchmarkPath::relay);
        bench.drain();
        bench.answer();
    }
    // One notification per run, from adding its result; starting a run does not assign the
    // results.
    EXPECT_EQ(resultChanges, 2);
}

TEST(NetworkBenchmarkModelRunTests, ShutdownEndsTheRunAndTheHosting) {
    NetworkBenchmarkModelBench bench;
    bench.loadLink();
    bench.model->startRun();
    bench.model->startHosting();
    // Leaves both halves unfinished: the run waits on its first path and the opening has no answer
    // yet, so shutdown has to end each midway.
    bench.drain();
    bench.model->shutdown();
    EXPECT_FALSE(bench.model->isRunning());
    EXPECT_FALSE(bench.model->isPreparing());
    EXPECT_FALSE(bench.model->hasLink());
    bench.drain();
    EXPECT_EQ(bench.clients[0].client->closes >= 1, true);
}

}  // namespace
}  // namespace vantely::testing
