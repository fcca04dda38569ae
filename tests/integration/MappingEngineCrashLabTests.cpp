// Crash safety of the port-mapping engine against a real router: the engine
// peer in ua is killed (SIGKILL) at each step of each journal save of an
// attempt and of its release, then a fresh peer runs on the same journal and
// network, once to clean up only and once demanding the same mapping again.
// Nothing of ua's port may stay at the router (miniupnpd in gw), and the
// journal must end empty, except for the records the router cannot account
// for: a PCP mapping it never held or already deleted, whose deletion it
// leaves unanswered, stays journaled with the bound after which no router
// can still hold it.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PortMappingEngine/JournalExpiryBound.hpp"
#include "tests/integration/MappingEngineLab.hpp"
#include "tests/support/Strace.hpp"

namespace vantely {
namespace {

using testing::MappingEngineRun;
using testing::NetLab;

enum class CrashPoint { beforeDurable, beforeRename, afterVisible };

struct CrashRow {
    const char* providers;
    /// ub maps ua's port first, so the first candidate is refused.
    bool portTaken;
    /// The save the kill hits, from 1.
    int save;
    CrashPoint point;
    /// Whether the fresh peer demands the mapping again.
    bool demandAgain;
};

std::string crashRowName(const CrashRow& row) {
    static constexpr const char* points[] = {"before it is durable", "before its rename", "after it is visible"};
    return std::string(row.providers) + (row.portTaken ? " (port taken)" : "") + ", save " +
           std::to_string(row.save) + " killed " + points[static_cast<int>(row.point)] +
           (row.demandAgain ? ", demanded again" : ", cleaned up");
}

/// The tracer that kills the peer at `point` of save `save`. Each save syncs
/// its temporary file, renames it over the journal, then syncs the folder;
/// strace stops a call at its entry.
std::vector<std::string> crashTracer(int save, CrashPoint point) {
    std::string injection;
    switch (point) {
    case CrashPoint::beforeDurable: injection = "fsync:signal=KILL:when=" + std::to_string(2 * save - 1); break;
    case CrashPoint::beforeRename: injection = "rename,renameat,renameat2:signal=KILL:when=" + std::to_string(save); break;
    case CrashPoint::afterVisible: injection = "fsync:signal=KILL:when=" + std::to_string(2 * save); break;
    }
    return testing::straceInjecting("fsync,rename,renameat,renameat2", injection);
}

/// The saves of an attempt before its release: begin, then the update to
/// installed; with the port taken, the first candidate's begin and finish
/// come first. The release adds the begin of the clean-up and the finish.
int savesBeforeRelease(const CrashRow& row) { return row.portTaken ? 4 : 2; }

/// Whether a record must stay: a PCP mapping begun but never sent (save 1
/// visible), or deleted with its finish lost (save 4 not yet visible).
bool crashRowKeepsRecord(const CrashRow& row) {
    if (std::string(row.providers) != "pcp") return false;
    return (row.save == 1 && row.point == CrashPoint::afterVisible) ||
           (row.save == 4 && row.point != CrashPoint::afterVisible);
}

/// Saves that end a removal the router left unanswered: the record put in
/// clean-up, then kept with a bound, its grant's or, never granted, a stored one.
bool endsWithAKeptRecord(const std::vector<std::string>& saves) {
    if (saves.size() < 2) return false;
    const auto& last = saves.back();
    return last.starts_with("1 |") && last.find(" cleanupPending ") != std::string::npos &&
           (last.find("bound=+") != std::string::npos || last.find("granted=none") == std::string::npos);
}

/// What must stay of a kept record: in clean-up, bounded by its grant (its
/// lifetime twice and a minute) or, never granted, by the longest grant a
/// router may make (a day and a minute).
void expectKeptRecord(const std::vector<JournalRecord>& records) {
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records[0];
    EXPECT_EQ(record.state, JournalRecord::State::cleanupPending);
    const double bound = record.granted ? 2.0 * record.granted->lifetime + 60.0 : 86400.0 + 60.0;
    EXPECT_EQ(computedExpiryBound(record), record.updatedAt.advanced(bound)) << record.description();
}

class MappingEngineCrashLab : public testing::MappingEngineLabSuite {
protected:
    /// Has ub map its own port `port` to the same external port.
    static bool takePortForB(std::uint16_t port) {
        const std::string text = std::to_string(port);
        return testing::runProcess(NetLab::inside(prefix_, "ub",
                                                  {"timeout", "20", "upnpc", "-u",
                                                   "http://" + NetLab::upnpRouterAddress + ":" +
                                                       std::to_string(NetLab::upnpHTTPPort) + "/rootDesc.xml",
                                                   "-a", NetLab::upnpAddressOfB, text, text, "UDP"}))
                   .exitCode == 0;
    }

    /// A request the router leaves unanswered (a loaded machine can delay
    /// its answer past the quick give-up) adds the saves of a failed attempt,
    /// so the kill misses the step its row names: such a row starts again on
    /// a port of its own, after its abandoned journal is cleaned up.
    static void runCrashRow(const CrashRow& row, std::uint16_t port) {
        constexpr int attempts = 3;
        for (int attempt = 0; attempt < attempts; ++attempt)
            if (runCrashRowOnce(row, static_cast<std::uint16_t>(port + 1000 * attempt))) return;
        ADD_FAILURE() << crashRowName(row) << ": the router left a request unanswered in each of " << attempts
                      << " attempts";
    }

    enum class FirstRun { killedOnItsStep, strayed, wentWrong };

    /// Runs the first peer of `row` to its kill. It strayed, with nothing
    /// failed, when the router left one of its requests unanswered.
    static FirstRun runFirst(const CrashRow& row, const std::filesystem::path& journal, const std::string& intent) {
        MappingEngineRun first(prefix_, journal, row.providers, {"--quick-pcp", intent},
                               crashTracer(row.save, row.point));
        const bool releases = row.save > savesBeforeRelease(row);
        if (releases && first.awaitObservation("installed(")) first.tell("release");
        const int end = first.awaitEnd();
        if (first.observed("unavailable(")) return FirstRun::strayed;
        if ((releases && !first.observed("installed(")) || end != 128 + SIGKILL) {
            ADD_FAILURE() << "the first run ended with " << end << " instead of its kill\n" << first.output();
            return FirstRun::wentWrong;
        }
        return FirstRun::killedOnItsStep;
    }

    /// Removes what a strayed attempt left at the router.
    static void cleanUpAbandoned(const CrashRow& row, const std::filesystem::path& journal) {
        const auto leftovers = testing::journalAt(journal).size();
        MappingEngineRun cleanup(prefix_, journal, row.providers, {"--quick-pcp"});
        // Each leftover's removal saves twice: begun, then finished or kept.
        EXPECT_TRUE(cleanup.awaitSaves([&](const auto& saves) { return saves.size() >= 2 * leftovers; }))
            << cleanup.output();
        EXPECT_EQ(cleanup.finish(), 0) << cleanup.output();
    }

    /// One run of `row` on `port`; false when it strayed and must start again.
    static bool runCrashRowOnce(const CrashRow& row, std::uint16_t port) {
        SCOPED_TRACE(crashRowName(row) + ", port " + std::to_string(port));
        if (row.portTaken && !takePortForB(port)) {
            ADD_FAILURE() << "ub could not take port " << port;
            return true;
        }
        testing::TemporaryDirectory folder;
        const auto journal = std::filesystem::path(folder.path()) / "journal.json";
        const std::string intent = "udp/" + std::to_string(port);
        switch (runFirst(row, journal, intent)) {
        case FirstRun::killedOnItsStep: break;
        case FirstRun::strayed: cleanUpAbandoned(row, journal); return false;
        case FirstRun::wentWrong: return true;
        }
        const bool hadRecords = !testing::journalAt(journal).empty();
        const bool kept = crashRowKeepsRecord(row);
        bool strayed = false;
        {
            std::vector<std::string> arguments{"--quick-pcp"};
            if (row.demandAgain) arguments.push_back(intent);
            MappingEngineRun fresh(prefix_, journal, row.providers, arguments);
            if (kept) {
                EXPECT_TRUE(fresh.awaitSaves(endsWithAKeptRecord)) << fresh.output();
                if (row.demandAgain) {
                    // The slot keeps waiting on the domain the record blocks.
                    EXPECT_TRUE(fresh.awaitObservation("sideEffectUncertain(port " + std::to_string(port) + ")"))
                        << fresh.output();
                    EXPECT_FALSE(fresh.observed("resolved(")) << fresh.output();
                    EXPECT_FALSE(fresh.observed("installed(")) << fresh.output();
                }
            } else if (row.demandAgain) {
                EXPECT_TRUE(fresh.awaitObservation("installed(")) << fresh.output();
                EXPECT_TRUE(fresh.tell("release"));
                EXPECT_TRUE(fresh.awaitEmptyJournal()) << fresh.output();
            } else if (hadRecords) {
                // A fresh peer whose one gateway search a loaded router left unanswered saves nothing
                // until its next pass, minutes later: like a first run that strayed, the row starts again.
                const bool emptied = fresh.awaitEmptyJournal();
                strayed = !emptied && !fresh.saved();
                EXPECT_TRUE(emptied || strayed) << fresh.output();
            }
            EXPECT_EQ(fresh.finish(), 0) << fresh.output();
        }
        if (strayed) {
            cleanUpAbandoned(row, journal);
            return false;
        }
        EXPECT_EQ(testing::routerTracesOfPort(prefix_, port), std::vector<std::string>{});
        const auto records = testing::journalAt(journal);
        if (kept)
            expectKeptRecord(records);
        else
            EXPECT_EQ(records, std::vector<JournalRecord>{});
        return true;
    }

    /// Every kill of every save of `providers`, both ways of starting again,
    /// rows side by side on ports from `firstPort` on.
    static void runCrashTable(const char* providers, bool portTaken, std::uint16_t firstPort) {
        std::vector<CrashRow> rows;
        const int saves = (portTaken ? 4 : 2) + 2;
        for (int save = 1; save <= saves; ++save)
            for (auto point : {CrashPoint::beforeDurable, CrashPoint::beforeRename, CrashPoint::afterVisible})
                for (bool demandAgain : {false, true}) rows.push_back({providers, portTaken, save, point, demandAgain});
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (std::size_t index; (index = next++) < rows.size();)
                runCrashRow(rows[index], static_cast<std::uint16_t>(firstPort + index));
        };
        std::vector<std::thread> workers;
        for (int worker = 0; worker < 4; ++worker) workers.emplace_back(work);
        for (auto& worker : workers) worker.join();
    }
};

TEST_F(MappingEngineCrashLab, UPnPKilledAtAnySaveLeavesNothingOnceStartedAgain) {
    SKIP_WITHOUT_LAB();
    if (auto reason = testing::straceUnavailable()) GTEST_SKIP() << *reason;
    runCrashTable("upnp", false, 42000);
}

TEST_F(MappingEngineCrashLab, UPnPWithThePortTakenKilledAtAnySaveLeavesNothingOnceStartedAgain) {
    SKIP_WITHOUT_LAB();
    if (auto reason = testing::straceUnavailable()) GTEST_SKIP() << *reason;
    runCrashTable("upnp", true, 42100);
}

TEST_F(MappingEngineCrashLab, PCPKilledAtAnySaveLeavesNothingButRecordsTheRouterCannotAccountFor) {
    SKIP_WITHOUT_LAB();
    if (auto reason = testing::straceUnavailable()) GTEST_SKIP() << *reason;
    runCrashTable("pcp", false, 42200);
}

TEST_F(MappingEngineCrashLab, KillsAtRandomInstantsAmongFourDemandsLeaveNothingOnceCleanedUp) {
    SKIP_WITHOUT_LAB();
    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uint16_t firstPort = 42300;
    for (const char* providers : {"upnp", "pcp"}) {
        for (int kill = 0; kill < 3; ++kill, firstPort += 4) {
            SCOPED_TRACE(std::string(providers) + ", kill " + std::to_string(kill));
            testing::TemporaryDirectory folder;
            const auto journal = std::filesystem::path(folder.path()) / "journal.json";
            std::vector<std::string> arguments{"--quick-pcp"};
            for (std::uint16_t port = firstPort; port < firstPort + 4; ++port)
                arguments.push_back("udp/" + std::to_string(port));
            {
                MappingEngineRun run(prefix_, journal, providers, arguments);
                // Kills fall among the attempts, or among the releases.
                if (kill % 2 == 0) {
                    EXPECT_TRUE(run.awaitSaves([](const auto& saves) { return !saves.empty(); })) << run.output();
                } else {
                    EXPECT_TRUE(run.awaitObservations("installed(", 4)) << run.output();
                    run.tell("release");
                }
                // The kill's instant is what the row varies, not something awaited.
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
                run.crash();
            }
            const auto leftovers = testing::journalAt(journal).size();
            {
                MappingEngineRun fresh(prefix_, journal, providers, {"--quick-pcp"});
                // Each leftover's removal saves twice: its clean-up begun, then
                // the record finished or, unanswered, kept.
                EXPECT_TRUE(fresh.awaitSaves([&](const auto& saves) { return saves.size() >= 2 * leftovers; }))
                    << fresh.output();
                EXPECT_EQ(fresh.finish(), 0) << fresh.output();
            }
            for (std::uint16_t port = firstPort; port < firstPort + 4; ++port)
                EXPECT_EQ(testing::routerTracesOfPort(prefix_, port), std::vector<std::string>{}) << port;
            for (const auto& record : testing::journalAt(journal)) {
                EXPECT_EQ(std::string(providers), "pcp") << record.description();
                EXPECT_EQ(record.state, JournalRecord::State::cleanupPending) << record.description();
                EXPECT_TRUE(computedExpiryBound(record)) << record.description();
            }
        }
    }
}

}  // namespace
}  // namespace vantely
