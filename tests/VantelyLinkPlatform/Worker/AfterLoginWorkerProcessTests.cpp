// The program's worker role, `vantely-link --after-login-worker`, in scratch
// XDG folders with the service named on loopback: one worker per user (a
// second exits 75 with the start-up text while the first keeps its socket),
// a signal ends it once with status 0 and the journal holding its start-up
// span and snapshots, and a worker killed with SIGKILL leaves nothing that
// stops the next.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalRecord.hpp"
#include "tests/VantelyLinkPlatform/Diagnostics/JournalTesting.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;

class AfterLoginWorkerProcess : public ::testing::Test {
protected:
    AfterLoginWorkerProcess() {
        for (const auto* folder : {"run", "data", "state"}) fs::create_directory(root() / folder);
        fs::permissions(root() / "run", fs::perms(0700));
    }

    fs::path root() const { return scratch_.path(); }
    fs::path socket() const { return root() / "run" / "vantely-link" / "after-login.sock"; }
    fs::path journal() const { return root() / "state" / "vantely-link" / "logs" / "worker-0.jsonl"; }

    std::vector<std::string> command(const std::string& serviceURL = "http://127.0.0.1:9") const {
        return {"env",
                "-i",
                "HOME=" + root().string(),
                "XDG_RUNTIME_DIR=" + (root() / "run").string(),
                "XDG_DATA_HOME=" + (root() / "data").string(),
                "XDG_STATE_HOME=" + (root() / "state").string(),
                "VANTELY_ACCESS_SERVICE_URL=" + serviceURL,
                "ASAN_OPTIONS=" + std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : ""),
                VANTELY_LINK_PROGRAM,
                "--after-login-worker"};
    }

    /// Whether something accepts connections on the worker's socket.
    bool answers() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = socket().string();
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return connected;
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
            else if (std::holds_alternative<DiagnosticsJournalDetail::Worker>(record->detail.value))
                kinds.push_back("worker");
        }
        return kinds;
    }

private:
    TemporaryDirectory scratch_;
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

TEST_F(AfterLoginWorkerProcess, SignalsEndItOnceWithStatusZeroAndItsJournalKeptWhole) {
    BackgroundProcess worker(command("not a url"));
    ASSERT_TRUE(eventually([&] { return answers(); }));
    ASSERT_TRUE(eventually([&] { return fs::exists(journal()) && !journalKinds().empty(); }));
    EXPECT_EQ(worker.stop(), 0) << "SIGTERM ends it";
    const auto kinds = journalKinds();
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[0], "workerStartup started");
    EXPECT_EQ(kinds[1], "workerStartup succeeded");
    EXPECT_EQ(kinds.back(), "worker") << "the last snapshot is written before the end";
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
