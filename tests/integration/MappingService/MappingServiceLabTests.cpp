// The port-mapping service in the lab: clients in ua start it on their first
// connect, it maps their listeners through the home router (miniupnpd in gw,
// PCP) and gives them back when they are dropped or their client goes, then
// falls idle and exits. A process killed while it holds a mapping, even in
// the middle of a journal save, leaves the next process what it needs to
// clean the router and the journal up.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/integration/MappingRouterLab.hpp"
#include "tests/integration/MappingService/MappingServiceLabClient.hpp"
#include "tests/integration/MappingService/WatchedProcess.hpp"
#include "tests/support/Strace.hpp"

namespace vantely {
namespace mapping_service_lab {

using namespace std::chrono_literals;
using testing::MappingServiceHome;
using testing::MappingServiceLabClient;
using testing::NetLab;
using testing::WatchedProcess;
using Phase = ListenerMapping::Phase;

/// The phase of ua's TCP/IPv4 listener on `port` in `state`, when listed.
std::optional<Phase> phaseOfPort(const MappingStateSnapshot& state, std::uint16_t port) {
    for (const auto& entry : state.listeners)
        if (entry.listener == Listener{MappingTransport::tcp, port, MappingFamily::ipv4}) return entry.phase;
    return std::nullopt;
}

/// Whether `state` shows `port` installed by PCP at the router's outside address.
bool installedThroughPCP(const MappingStateSnapshot& state, std::uint16_t port) {
    const auto phase = phaseOfPort(state, port);
    const auto* installed = phase ? std::get_if<Phase::Installed>(&phase->value) : nullptr;
    return installed && installed->value.provider == MappingProviderKind::pcp &&
           installed->value.address == NetLab::upnpRouterWANAddress && installed->value.port != 0;
}

/// The phases `port` went through in `states`, repeats dropped.
std::vector<std::string> phaseNamesOfPort(const std::vector<MappingStateSnapshot>& states, std::uint16_t port) {
    std::vector<std::string> names;
    for (const auto& state : states) {
        const auto phase = phaseOfPort(state, port);
        if (!phase) continue;
        const auto name = std::visit([](const auto& value) { return std::string(value.caseName); }, phase->value);
        if (names.empty() || names.back() != name) names.push_back(name);
    }
    return names;
}

/// Whether the service followed and then stopped, forgetting the network.
bool followedThenStopped(const std::vector<MappingStateSnapshot>& states) {
    bool followed = false;
    for (const auto& state : states) {
        followed = followed || state.service == MappingStateSnapshot::Service::following;
        if (followed && state.service == MappingStateSnapshot::Service::idle && !state.network) return true;
    }
    return false;
}

/// More than a journal of one record takes.
constexpr std::size_t longestJournal = 64 * 1024;

bool routerForgot(const std::string& lab, std::uint16_t port) {
    return testing::eventually([&] { return testing::routerTracesOfPort(lab, port).empty(); }, 60s);
}

/// The point of a journal save at which a row kills the service. Each save
/// syncs its temporary file, renames it over the journal, then syncs the
/// folder, all on one thread.
enum class SavePoint { beforeDurable, beforeRename, afterVisible };

struct SaveKillRow {
    /// The save of the first declaration: 1 records the mapping before the
    /// router is asked, 2 records it installed.
    int save;
    SavePoint point;
    /// What the kill leaves: a journal record, a mapping at the router.
    bool journaled;
    bool routerHolds;
    /// Whether the record outlives the next process's clean-up: the router
    /// leaves the deletion of a mapping it never held unanswered, so the
    /// record stays until its bound.
    bool kept;
};

std::string saveKillRowName(const SaveKillRow& row) {
    static constexpr const char* points[] = {"before it is durable", "before its rename", "after it is visible"};
    return "save " + std::to_string(row.save) + " killed " + points[static_cast<int>(row.point)];
}

/// strace attached to `pid`, killing it at `point` of the next save. strace
/// counts calls per thread and the journal's saves move between the threads
/// of its pool, so the tracer is attached just before the save it kills
/// rather than counting saves from the start.
std::vector<std::string> saveKiller(pid_t pid, SavePoint point) {
    std::string injection;
    switch (point) {
    case SavePoint::beforeDurable: injection = "inject=fsync:signal=KILL:when=1"; break;
    case SavePoint::beforeRename: injection = "inject=rename,renameat,renameat2:signal=KILL:when=1"; break;
    case SavePoint::afterVisible: injection = "inject=fsync:signal=KILL:when=2"; break;
    }
    const std::string traced = "trace=fsync,rename,renameat,renameat2";
    return {"strace", "-f", "-qq", "-o", "/dev/null", "-e", traced, "-e", injection, "-p", std::to_string(pid)};
}

/// Whether every thread of `pid` has a tracer.
bool everyThreadTraced(pid_t pid) {
    std::error_code error;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line) && !line.starts_with("TracerPid:")) {
        }
        if (!line.starts_with("TracerPid:") || std::stoi(line.substr(10)) == 0) return false;
        any = true;
    }
    return any && !error;
}

/// Holds back the router's answers to PCP MAP requests (a response's second
/// byte is 0x81), counting them, so a request is known to have left while
/// its answer, and the save that follows it, wait.
class HeldMapAnswers {
public:
    explicit HeldMapAnswers(const std::string& lab)
        : lab_(lab),
          table_(lab, "gw", tableName,
                 "    chain output {\n"
                 "        type filter hook output priority 0; policy accept;\n"
                 "        udp sport 5351 @th,72,8 0x81 counter drop\n"
                 "    }\n") {}

    bool added() const { return table_.added(); }
    /// How many answers it held back so far.
    int count() const {
        const auto listing =
            testing::runProcess(NetLab::inside(lab_, "gw", {"nft", "list", "table", "ip", tableName})).output;
        const auto at = listing.find("counter packets ");
        return at == std::string::npos ? 0 : std::stoi(listing.substr(at + 16));
    }

private:
    static constexpr const char* tableName = "vlab_held_map";
    std::string lab_;
    testing::LabNftTable table_;
};

class MappingServiceLab : public testing::MappingEngineLabSuite {
protected:
    /// The process serving `home`, once its lock names one.
    static std::unique_ptr<WatchedProcess> servingProcess(const MappingServiceHome& home) {
        testing::eventually([&] { return home.servingPid("app").has_value(); }, 30s);
        const auto pid = home.servingPid("app");
        if (!pid) return nullptr;
        return std::make_unique<WatchedProcess>(*pid);
    }

    /// Declares ua's TCP listener on `port` under `generation`; whether PCP
    /// installed it.
    static bool declareAndAwaitInstalled(MappingServiceLabClient& client, std::uint16_t port,
                                         const std::string& generation) {
        const auto installed =
            client.requestState("declare " + generation + " tcp/" + std::to_string(port) + "/ipv4") &&
            client.awaitState([&](const MappingStateSnapshot& state) { return installedThroughPCP(state, port); });
        return installed;
    }

    /// The next client of `home` after a kill: its connect starts a new
    /// process, whose hello takes the journal over and, when it holds a
    /// record, follows for clean-up until the router and the journal are
    /// empty, then falls idle and exits once the client has gone. A record
    /// the router cannot account for (`kept`) stays in clean-up and
    /// following goes on: once the journal shows the clean-up begun, that
    /// process is ended by SIGTERM.
    static void expectNextClientCleansUp(const MappingServiceHome& home, std::uint16_t port, pid_t killed,
                                         bool journaled, bool kept) {
        std::unique_ptr<WatchedProcess> service;
        {
            MappingServiceLabClient next(prefix_, home);
            ASSERT_TRUE(next.connect()) << next.output();
            service = servingProcess(home);
            ASSERT_TRUE(service && service->valid());
            EXPECT_NE(service->pid(), killed);
            ASSERT_TRUE(next.requestState("hello app false")) << next.output();
            EXPECT_TRUE(routerForgot(prefix_, port));
            if (kept) {
                EXPECT_TRUE(testing::eventually(
                    [&] {
                        const auto text = testing::mappingProcFile(home.journalPath("app"), longestJournal);
                        return text.find("\"cleanupPending\"") != std::string::npos;
                    },
                    60s));
                EXPECT_TRUE(next.awaitState([](const MappingStateSnapshot& state) {
                    return state.service == MappingStateSnapshot::Service::following;
                })) << next.output();
                EXPECT_TRUE(service->signal(SIGTERM));
            } else if (journaled) {
                EXPECT_TRUE(next.awaitStates(followedThenStopped)) << next.output();
            }
            EXPECT_EQ(next.finish(), 0) << next.output();
        }
        EXPECT_TRUE(service->awaitEnd(30s))
            << "socket " << (std::filesystem::exists(home.socketPath("app")) ? "still there" : "removed") << "\n"
            << service->threads();
        if (!kept) {
            EXPECT_FALSE(std::filesystem::exists(home.socketPath("app")));
        }
        EXPECT_EQ(testing::routerTracesOfPort(prefix_, port), std::vector<std::string>{});
        const auto records = testing::journalAt(home.journalPath("app"));
        ASSERT_EQ(records.size(), kept ? 1u : 0u);
        if (kept) {
            EXPECT_EQ(records[0].state, JournalRecord::State::cleanupPending) << records[0].description();
            EXPECT_EQ(records[0].domain.internalPort, port) << records[0].description();
        }
    }

    static void runSaveKillRow(const SaveKillRow& row, std::uint16_t port) {
        SCOPED_TRACE(saveKillRowName(row) + ", port " + std::to_string(port));
        MappingServiceHome home;
        pid_t killed = 0;
        {
            // This process is always killed; a short idle exit could end it
            // before a loaded machine connects the client, whose connect
            // would then start another one.
            auto command = testing::mappingForegroundServiceCommand(home.environment(), "app");
            command.insert(command.end(), {"--idle-exit-seconds", "600"});
            testing::LabPeerProcess service(prefix_, "ua", command);
            ASSERT_TRUE(testing::eventually(
                [&] { return std::filesystem::exists(home.socketPath("app")) && home.servingPid("app"); }, 30s));
            killed = *home.servingPid("app");
            MappingServiceLabClient client(prefix_, home);
            ASSERT_TRUE(client.connect()) << client.output();
            ASSERT_TRUE(client.requestState("hello app false")) << client.output();
            ASSERT_EQ(home.servingPid("app"), killed);

            std::optional<HeldMapAnswers> held;
            if (row.save == 2) {
                held.emplace(prefix_);
                ASSERT_TRUE(held->added());
            }
            std::optional<testing::BackgroundProcess> tracer;
            const auto attach = [&] {
                tracer.emplace(saveKiller(killed, row.point));
                return testing::eventually([&] { return everyThreadTraced(killed); }, 30s);
            };
            if (row.save == 1) {
                ASSERT_TRUE(attach());
            }
            // Its reply may never come: the kill can fall before it.
            ASSERT_TRUE(client.tell("declare 1 tcp/" + std::to_string(port) + "/ipv4"));
            if (row.save == 2) {
                // An answer held back means the request left, so the first save is over.
                ASSERT_TRUE(testing::eventually([&] { return held->count() > 0; }, 60s)) << client.output();
                ASSERT_TRUE(attach());
                held.reset();
            }
            EXPECT_TRUE(testing::eventually([&] { return !service.running(); }, 60s)) << client.output();
            EXPECT_EQ(service.finish(), 128 + SIGKILL);
            EXPECT_TRUE(client.awaitEnded()) << client.output();
            EXPECT_EQ(client.finish(), 0) << client.output();
        }
        EXPECT_EQ(testing::journalAt(home.journalPath("app")).size(), row.journaled ? 1u : 0u);
        EXPECT_EQ(testing::routerTracesOfPort(prefix_, port).empty(), !row.routerHolds);
        expectNextClientCleansUp(home, port, killed, row.journaled, row.kept);
    }
};

TEST_F(MappingServiceLab, MapsADeclaredListenerGivesItBackWhenDroppedOrItsClientGoesThenFallsIdleAndExits) {
    SKIP_WITHOUT_LAB();
    MappingServiceHome home;
    const std::uint16_t dropped = 43100, leftBehind = 43101;
    // Connected without hello, it receives every state and says nothing.
    MappingServiceLabClient watcher(prefix_, home);
    ASSERT_TRUE(watcher.connect()) << watcher.output();
    const auto service = servingProcess(home);
    ASSERT_TRUE(service && service->valid());
    {
        MappingServiceLabClient client(prefix_, home);
        ASSERT_TRUE(client.connect()) << client.output();
        ASSERT_TRUE(client.requestState("hello app false")) << client.output();
        ASSERT_TRUE(declareAndAwaitInstalled(client, dropped, "1")) << client.output();
        const auto installed =
            client.awaitState([&](const MappingStateSnapshot& state) { return installedThroughPCP(state, dropped); });
        ASSERT_TRUE(installed);
        EXPECT_EQ(installed->network, NetworkCondition{NetworkCondition::Eligible{}});
        EXPECT_EQ(installed->service, MappingStateSnapshot::Service::following);
        const auto phases = phaseNamesOfPort(client.states(), dropped);
        EXPECT_EQ(std::vector<std::string>(phases.begin(), phases.begin() + std::min<std::size_t>(phases.size(), 2)),
                  (std::vector<std::string>{"requested", "installed"}))
            << client.output();
        EXPECT_FALSE(testing::routerTracesOfPort(prefix_, dropped).empty());

        const auto emptied = client.requestState("declare 2");
        ASSERT_TRUE(emptied) << client.output();
        EXPECT_EQ(emptied->listeners, std::vector<ListenerMapping>{});
        EXPECT_TRUE(routerForgot(prefix_, dropped));
        EXPECT_TRUE(client.awaitState([&](const MappingStateSnapshot& state) {
            return state.revision >= emptied->revision && state.listeners.empty() && state.unresolvedDomains == 0;
        })) << client.output();

        ASSERT_TRUE(declareAndAwaitInstalled(client, leftBehind, "3")) << client.output();
        EXPECT_FALSE(testing::routerTracesOfPort(prefix_, leftBehind).empty());
        EXPECT_EQ(client.finish(), 0) << client.output();
    }
    // The client's end gave its listener back; with the journal empty the
    // next re-check stops following and forgets the network.
    EXPECT_TRUE(routerForgot(prefix_, leftBehind));
    EXPECT_TRUE(watcher.awaitStates([&](const std::vector<MappingStateSnapshot>& states) {
        // From the last state that listed the client's listener on.
        const auto listed = std::find_if(states.rbegin(), states.rend(), [&](const MappingStateSnapshot& state) {
            return phaseOfPort(state, leftBehind).has_value();
        });
        return listed != states.rend() &&
               followedThenStopped(std::vector<MappingStateSnapshot>(std::prev(listed.base()), states.end()));
    })) << watcher.output();
    EXPECT_FALSE(service->ended());
    EXPECT_EQ(watcher.finish(), 0) << watcher.output();
    EXPECT_TRUE(service->awaitEnd(30s));
    EXPECT_FALSE(std::filesystem::exists(home.socketPath("app")));
    EXPECT_EQ(testing::journalAt(home.journalPath("app")), std::vector<JournalRecord>{});
}

TEST_F(MappingServiceLab, AServiceKilledWhileAMappingIsInstalledIsCleanedUpAfterByTheNextProcess) {
    SKIP_WITHOUT_LAB();
    MappingServiceHome home;
    const std::uint16_t port = 43102;
    pid_t killed = 0;
    {
        MappingServiceLabClient client(prefix_, home);
        ASSERT_TRUE(client.connect()) << client.output();
        const auto service = servingProcess(home);
        ASSERT_TRUE(service && service->valid());
        killed = service->pid();
        ASSERT_TRUE(client.requestState("hello app false")) << client.output();
        ASSERT_TRUE(declareAndAwaitInstalled(client, port, "1")) << client.output();
        ASSERT_TRUE(service->signal(SIGKILL));
        ASSERT_TRUE(service->awaitEnd(30s));
        EXPECT_TRUE(client.awaitEnded()) << client.output();
        EXPECT_EQ(client.finish(), 0) << client.output();
    }
    EXPECT_FALSE(testing::routerTracesOfPort(prefix_, port).empty());
    const auto records = testing::journalAt(home.journalPath("app"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, JournalRecord::State::installed) << records[0].description();
    expectNextClientCleansUp(home, port, killed, true, false);
}

TEST_F(MappingServiceLab, AServiceKilledAtAnySaveOfItsFirstDeclarationIsCleanedUpAfterByTheNextProcess) {
    SKIP_WITHOUT_LAB();
    if (auto reason = testing::straceUnavailable()) GTEST_SKIP() << *reason;
    const SaveKillRow rows[] = {
        {1, SavePoint::beforeDurable, false, false, false}, {1, SavePoint::beforeRename, false, false, false},
        {1, SavePoint::afterVisible, true, false, true},    {2, SavePoint::beforeDurable, true, true, false},
        {2, SavePoint::beforeRename, true, true, false},    {2, SavePoint::afterVisible, true, true, false},
    };
    std::uint16_t port = 43110;
    for (const auto& row : rows) runSaveKillRow(row, port++);
}

}  // namespace mapping_service_lab
}  // namespace vantely
