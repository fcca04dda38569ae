// The program's worker role, `vantely-link --after-login-worker`, in scratch
// XDG folders with the service named on loopback: one worker per user (a
// second exits 75 with the start-up text while the first keeps its socket),
// a signal ends it once with status 0 and the journal holding its start-up
// span and snapshots, and a worker killed with SIGKILL leaves nothing that
// stops the next.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalRecord.hpp"
#include "tests/VantelyLinkPlatform/Diagnostics/JournalTesting.hpp"
#include "tests/VantelyLinkPlatform/Worker/WorkerScratchHome.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;

class AfterLoginWorkerProcess : public ::testing::Test, protected WorkerScratchHome {
protected:
    std::vector<std::string> command(const std::string& serviceURL = "http://127.0.0.1:9") const {
        return WorkerScratchHome::command({VANTELY_LINK_PROGRAM, "--after-login-worker"}, serviceURL);
    }

    /// The stages and kinds of the journal's records, in order.
    std::vector<std::string> journalKinds() const {
        std::vector<std::string> kinds;
        for (const auto& line : journalLines(journal())) {
            auto record = decodeJournalLine(line);
            if (!record) continue;
            if (const auto* event = std::get_if<DiagnosticsJournalDetail::Event>(&record->detail.value))
                kinds.push_back(std::string(caseName(event->value.stage)) + " " +
                                std::string(caseName(event->value.outcome)));
            else if (const auto* worker = std::get_if<DiagnosticsJournalDetail::Worker>(&record->detail.value))
                kinds.push_back("worker " + std::string(caseName(worker->value.phase)));
        }
        return kinds;
    }
};

TEST_F(AfterLoginWorkerProcess, ASecondWorkerExits75WhileTheFirstKeepsServing) {
    BackgroundProcess first(command());
    ASSERT_TRUE(eventually([&] { return answers(); })) << "the first worker never served";
    const auto second = runProcess(command());
    EXPECT_EQ(second.exitCode, 75);
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(answers());
    EXPECT_EQ(first.stop(), 0);
}

TEST_F(AfterLoginWorkerProcess, AConfigurationItCannotUseEndsItWith78NamingItInItsJournalToo) {
    const auto ended = runProcess(command("not a url"));
    EXPECT_EQ(ended.exitCode, 78) << "its one line went to standard error";
    EXPECT_EQ(journalKinds(), std::vector<std::string>{"workerStartup failed"});
    EXPECT_FALSE(answers()) << "it never served";
}

TEST_F(AfterLoginWorkerProcess, SignalsEndItOnceWithStatusZeroAndItsJournalKeptWhole) {
    BackgroundProcess worker(command());
    ASSERT_TRUE(eventually([&] { return answers(); }));
    ASSERT_TRUE(eventually([&] { return fs::exists(journal()) && !journalKinds().empty(); }));
    EXPECT_EQ(worker.stop(), 0) << "SIGTERM ends it";
    const auto kinds = journalKinds();
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[0], "workerStartup started");
    EXPECT_EQ(kinds[1], "workerStartup succeeded");
    EXPECT_EQ(kinds.back(), "worker stopped") << "the stopped snapshot is written before the end";
    EXPECT_FALSE(answers());
}

TEST_F(AfterLoginWorkerProcess, AKilledWorkerLeavesNothingThatStopsTheNext) {
    {
        BackgroundProcess killed(command());
        ASSERT_TRUE(eventually([&] { return answers(); }));
        EXPECT_EQ(killed.crash(), 137);
    }
    EXPECT_TRUE(fs::exists(socket())) << "a stale socket file stays";
    BackgroundProcess next(command());
    ASSERT_TRUE(eventually([&] { return answers(); })) << "the next worker serves at once";
    EXPECT_EQ(next.stop(), 0);
}

}  // namespace
}  // namespace vantely::testing
