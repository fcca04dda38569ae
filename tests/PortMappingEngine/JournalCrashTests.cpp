#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "PortMappingEngine/FileJournalStore.hpp"
#include "PortMappingEngine/InMemoryJournalStore.hpp"

#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/PortMappingEngine/JournalScript.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Strace.hpp"
#include "tests/support/Subprocess.hpp"

// Crash safety of the file journal with real kills: whatever instant a
// process dies at, the next opening loads the journal before the save or
// after it, never a part, and leaves no temporary file.

namespace vantely {
namespace {

namespace fs = std::filesystem;

using testing::namesIn;
using testing::runProcess;
using testing::straceUnavailable;

/// What the journal holds before the script and after each of its steps.
std::vector<std::vector<JournalRecord>> journalScriptStates() {
    auto owned = std::make_unique<InMemoryJournalStore>();
    auto* store = owned.get();
    MappingJournal journal(std::move(owned));
    std::vector<std::vector<JournalRecord>> states{{}};
    for (const auto& step : testing::journalScript()) {
        testing::runToEnd(step(journal));
        states.push_back(store->saved());
    }
    return states;
}

/// The names a folder holds when `saves` saves of its journal have finished.
std::set<std::string> journalFolderNamesAfter(std::size_t saves) {
    if (saves == 0) return {".journal.json.lock"};
    return {".journal.json.lock", "journal.json"};
}

/// Checks that a fresh opening of `journal` loads `expected` and sweeps every
/// temporary file, as the next process after a crash would.
void expectJournalReopensAs(const fs::path& journal, const std::vector<JournalRecord>& expected, std::size_t saves) {
    FileJournalStore reopened(journal, true);
    EXPECT_EQ(testing::journalErrorOf([&] { EXPECT_EQ(reopened.load(), expected); }), std::nullopt);
    EXPECT_EQ(namesIn(journal.parent_path()), journalFolderNamesAfter(saves));
}

/// The script runner under strace, tracing `syscalls` and injecting `injection`
/// into them; the runner's own arguments follow the journal's path.
testing::ProcessResult runJournalScriptTraced(const std::string& syscalls, const std::string& injection,
                                              const fs::path& journal, std::vector<std::string> steps = {}) {
    auto argv = testing::straceInjecting(syscalls, injection);
    argv.insert(argv.end(), {VANTELY_JOURNAL_SCRIPT_RUNNER, journal.string()});
    argv.insert(argv.end(), steps.begin(), steps.end());
    return runProcess(argv);
}

TEST(JournalCrash, AKillAtAnySyncOrRenameLeavesTheJournalBeforeOrAfterThatSave) {
    if (auto reason = straceUnavailable()) GTEST_SKIP() << *reason;
    const auto states = journalScriptStates();
    const int saves = static_cast<int>(states.size()) - 1;
    struct Injection {
        const char* syscalls;
        /// Calls of `syscalls` per save.
        int perSave;
        /// How many saves a kill at call `n` (from 1) leaves finished.
        int (*savesFinishedAtCall)(int n);
    };
    const Injection injections[] = {
        // The temporary file's sync (2k - 1) comes before save k replaces
        // anything; the folder's (2k) after its rename.
        {"fsync", 2, [](int n) { return n / 2; }},
        // strace stops the call at its entry: the rename never runs.
        {"rename,renameat,renameat2", 1, [](int n) { return n - 1; }},
    };
    const std::string traced = "fsync,rename,renameat,renameat2";
    for (const auto& injection : injections) {
        SCOPED_TRACE(injection.syscalls);
        const int calls = injection.perSave * saves;
        for (int n = 1; n <= calls + 1; ++n) {
            SCOPED_TRACE("killed at call " + std::to_string(n));
            testing::TemporaryDirectory folder;
            fs::path journal = fs::path(folder.path()) / "journal.json";
            auto run = runJournalScriptTraced(
                traced, std::string(injection.syscalls) + ":signal=KILL:when=" + std::to_string(n), journal);
            if (n > calls) {
                EXPECT_EQ(run.exitCode, 0) << "the script makes exactly " << calls << " calls";
                expectJournalReopensAs(journal, states.back(), saves);
                break;
            }
            ASSERT_EQ(run.exitCode, 128 + SIGKILL) << run.output;
            auto finished = static_cast<std::size_t>(injection.savesFinishedAtCall(n));
            expectJournalReopensAs(journal, states[finished], finished);
        }
    }
}

TEST(JournalCrash, ASaveFailingAtItsWriteSyncOrRenameLeavesTheOldFileByteForByte) {
    if (auto reason = straceUnavailable()) GTEST_SKIP() << *reason;
    const auto states = journalScriptStates();
    const std::size_t before = 3;
    for (const char* syscall : {"write", "fsync", "renameat"}) {
        SCOPED_TRACE(syscall);
        testing::TemporaryDirectory folder;
        fs::path journal = fs::path(folder.path()) / "journal.json";
        ASSERT_EQ(runProcess({VANTELY_JOURNAL_SCRIPT_RUNNER, journal.string(), "0", std::to_string(before)}).exitCode,
                  0);
        auto old = folder.read("journal.json");
        // The runner writes nothing before the save's temporary file: the
        // first call of each kind is the save's.
        auto run = runJournalScriptTraced(syscall, std::string(syscall) + ":error=EIO:when=1", journal,
                                          {std::to_string(before), "1"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, "writeFailed(Input/output error)\n");
        EXPECT_EQ(folder.read("journal.json"), old);
        EXPECT_EQ(namesIn(folder.path()), journalFolderNamesAfter(before)) << "no temporary file is left";
        expectJournalReopensAs(journal, states[before], before);
    }
}

/// Whether `loaded` is one of `candidates`.
bool isOneOfJournalLists(const std::vector<JournalRecord>& loaded,
                         std::initializer_list<const std::vector<JournalRecord>*> candidates) {
    for (const auto* candidate : candidates)
        if (loaded == *candidate) return true;
    return false;
}

/// A forked child that saves `lists` in turn to `journal` from its first
/// instant on, and reports each finished save with one byte on a pipe.
class JournalSaver {
public:
    JournalSaver(const fs::path& journal, const std::vector<std::vector<JournalRecord>>& lists) {
        int progress[2];
        if (::pipe2(progress, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        child_ = ::fork();
        if (child_ < 0) throw std::runtime_error("no fork");
        if (child_ == 0) {
            ::close(progress[0]);
            try {
                FileJournalStore store(journal, true);
                for (std::size_t saved = 0;; ++saved) {
                    store.save(lists[saved % lists.size()]);
                    char done = 1;
                    if (::write(progress[1], &done, 1) != 1) ::_exit(2);
                }
            } catch (...) {
                ::_exit(1);
            }
        }
        ::close(progress[1]);
        progress_ = progress[0];
    }
    ~JournalSaver() {
        if (child_ > 0) killAndCount();
    }
    JournalSaver(const JournalSaver&) = delete;
    JournalSaver& operator=(const JournalSaver&) = delete;

    /// Waits for the end of its first save.
    void awaitFirstSave() {
        char byte = 0;
        if (::read(progress_, &byte, 1) == 1) ++reported_;
    }

    /// Kills it as a power cut would; how many saves it finished, or
    /// nothing when it ended otherwise.
    std::optional<std::size_t> killAndCount() {
        ::kill(child_, SIGKILL);
        int status = 0;
        bool killed = ::waitpid(child_, &status, 0) == child_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        child_ = -1;
        char byte = 0;
        while (::read(progress_, &byte, 1) == 1) ++reported_;
        ::close(progress_);
        if (!killed) return std::nullopt;
        return reported_;
    }

private:
    pid_t child_ = -1;
    int progress_ = -1;
    std::size_t reported_ = 0;
};

TEST(JournalCrash, ASaverKilledAtRandomInstantsLeavesOneOfItsListsEachTime) {
    testing::JournalRecordGenerator generator(99);
    const std::vector<std::vector<JournalRecord>> lists = {
        generator.next(1), generator.next(5), {}, generator.next(12)};
    testing::TemporaryDirectory folder;
    const fs::path journal = fs::path(folder.path()) / "journal.json";
    // How long a fresh child takes to its first save: the median of three.
    std::vector<std::chrono::steady_clock::duration> timings;
    for (int timing = 0; timing < 3; ++timing) {
        auto started = std::chrono::steady_clock::now();
        JournalSaver timed(journal, lists);
        timed.awaitFirstSave();
        timings.push_back(std::chrono::steady_clock::now() - started);
        ASSERT_TRUE(timed.killAndCount());
    }
    std::sort(timings.begin(), timings.end());
    const auto firstSave = timings[1];
    std::vector<JournalRecord> previous = FileJournalStore(journal, true).load();
    std::mt19937_64 random(2024);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The kill falls anywhere from the child's start to a little after
        // its first save: the delay picks the instant, it waits for nothing.
        auto until = std::chrono::steady_clock::now() + firstSave * std::uniform_real_distribution(0.0, 1.25)(random);
        JournalSaver saver(journal, lists);
        while (std::chrono::steady_clock::now() < until) {
        }
        auto finished = saver.killAndCount();
        ASSERT_TRUE(finished) << "the saver ended by itself";
        // The save in flight may have renamed its file before the kill.
        const auto& lastFinished = *finished == 0 ? previous : lists[(*finished - 1) % lists.size()];
        const auto& inFlight = lists[*finished % lists.size()];
        std::vector<JournalRecord> loaded;
        ASSERT_EQ(testing::journalErrorOf([&] { loaded = FileJournalStore(journal, true).load(); }), std::nullopt);
        ASSERT_TRUE(isOneOfJournalLists(loaded, {&lastFinished, &inFlight}))
            << *finished << " saves finished, " << loaded.size() << " records loaded";
        auto names = namesIn(folder.path());
        names.erase("journal.json");
        EXPECT_EQ(names, std::set<std::string>{".journal.json.lock"}) << "no temporary file is left";
        previous = loaded;
    }
}

}  // namespace
}  // namespace vantely
