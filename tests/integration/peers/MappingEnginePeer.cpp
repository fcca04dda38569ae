// The port-mapping engine as a program, for the lab's end-to-end, crash and
// speed tests, run inside a lab namespace:
//
//   mapping_engine_peer JOURNAL_PATH pcp|upnp|pcp+upnp [--quick-pcp] [DEMAND ...]
//
// DEMAND is udp/PORT, tcp/PORT, udp6/PORT or tcp6/PORT. --quick-pcp gives up
// on an unanswered PCP request after under 6 s instead of 45 s (the lab's router
// never answers the deletion of a mapping it does not hold). It follows the
// network with the chosen providers over a file journal at JOURNAL_PATH,
// demands each DEMAND at once, and prints one line per event:
//
//   journal N [| RECORD granted=PORT|none bound=+SECONDS|none]...   after each save
//   observation TEXT                                               each observation
//   released                                                       after "release"
//
// On the input line "release" it withdraws its demands; at the end of its
// input it stops the engine without releasing anything (its records stay
// journaled, as after a crash) and exits 0. Exit 2 on a bad command line.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "PortMappingEngine/FileJournalStore.hpp"
#include "PortMappingEngine/MappingCoordinator.hpp"
#include "PortMappingProviders/FollowNetwork.hpp"
#include "PortMappingProviders/PCPAdapter.hpp"
#include "PortMappingProviders/PCPClientPool.hpp"
#include "tests/PortMappingEngine/ObservationPrinting.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
namespace asio = runtime::asio;

constexpr std::size_t longestInputLine = 64;

void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << line << std::endl;
}

std::string summaryOf(const JournalRecord& record) {
    std::string line = record.description();
    line += " granted=" + (record.granted ? std::to_string(record.granted->externalPort) : std::string("none"));
    line += " bound=";
    if (record.expiryBound) {
        line += "+" + std::to_string(std::llround(record.updatedAt.secondsUntil(*record.expiryBound)));
    } else {
        line += "none";
    }
    return line;
}

/// The file store, telling every finished save on the output.
class ReportingJournalStore final : public JournalStore {
public:
    explicit ReportingJournalStore(const std::string& path) : file_(path, true) {}

    std::vector<JournalRecord> load() override { return file_.load(); }
    void save(const std::vector<JournalRecord>& records) override {
        file_.save(records);
        std::string line = "journal " + std::to_string(records.size());
        for (const auto& record : records) line += " | " + summaryOf(record);
        say(line);
    }

private:
    FileJournalStore file_;
};

ProviderSelection selectionOf(const std::string& text) {
    if (text == "pcp") return ProviderSelection::pcp;
    if (text == "upnp") return ProviderSelection::upnp;
    if (text == "pcp+upnp") return {ProviderSelection::pcp, ProviderSelection::upnp};
    throw std::invalid_argument("unknown providers '" + text.substr(0, 16) + "'");
}

MappingIntent intentOf(const std::string& text) {
    const auto slash = text.find('/');
    const std::string kind = text.substr(0, slash);
    const std::string port = slash == std::string::npos ? "" : text.substr(slash + 1);
    if ((kind != "udp" && kind != "tcp" && kind != "udp6" && kind != "tcp6") || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) < 1 || std::stoi(port) > 65535)
        throw std::invalid_argument("expected a demand like udp/41000 or tcp6/41000, got '" + text.substr(0, 16) + "'");
    return MappingIntent{kind.starts_with("udp") ? TransportProtocol::udp : TransportProtocol::tcp,
                         static_cast<std::uint16_t>(std::stoi(port)),
                         kind.ends_with("6") ? AddressFamily::ipv6 : AddressFamily::ipv4, std::nullopt};
}

MappingConfiguration peerConfiguration() {
    MappingConfiguration configuration;
    configuration.requestedLifetime = 3600;
    // Long enough that no second reconciliation pass runs while a test looks.
    configuration.reconcileInterval = 120s;
    configuration.retryWait = 5s;
    configuration.maximumRetryWait = 300s;
    return configuration;
}

/// The live environment, its PCP requests retransmitted for under 6 s
/// when `quickPCP`.
FollowEnvironment followEnvironment(const asio::any_io_executor& executor, bool quickPCP) {
    auto environment = FollowEnvironment::live(executor);
    if (!quickPCP) return environment;
    environment.makePCP = [executor] {
        const auto live = PCPClientPool::liveConfiguration();
        const PCPConfiguration quick(live.firstProtocol(), live.allowsNATPMP(),
                                     RetransmissionPolicy(250ms, 2s, 0, 5), live.natPMPRetransmission(),
                                     live.maximumLifetime(), live.maximumErrorWait(), live.restartRenewalWindow(),
                                     live.restartCooldown());
        return std::make_shared<PCPAdapter>(
            std::make_shared<PCPClientPool>(PCPClientPool::Environment{executor, runtime::Clock::continuous()}, quick));
    };
    return environment;
}

asio::awaitable<void> printObservations(std::shared_ptr<MappingCoordinator> coordinator) {
    for (;;) {
        auto next = coordinator->observations().next();
        const auto observation = co_await std::move(next);
        if (!observation) co_return;
        say("observation " + ::testing::PrintToString(*observation));
    }
}

/// The demand, in a type a future can carry (a handle has no empty state).
asio::awaitable<std::optional<MappingDemand>> demandOf(std::shared_ptr<MappingCoordinator> coordinator,
                                                       MappingIntent intent) {
    auto demanding = coordinator->demand(intent);
    co_return co_await std::move(demanding);
}

int run(const std::string& journalPath, ProviderSelection selection, bool quickPCP,
        const std::vector<MappingIntent>& intents) {
    const auto executor = traversalExecutor();
    // Every save on one thread of its own: a tracer that counts a thread's
    // system calls then counts the saves' and nothing else. Never destroyed,
    // as the shared pools: tasks that outlive run() may still hold the journal.
    static auto& saver = *new asio::thread_pool(1);
    auto journal = std::make_shared<MappingJournal>(std::make_unique<ReportingJournalStore>(journalPath),
                                                    saver.get_executor());
    auto coordinator = testing::awaitOn(
        executor, MappingCoordinator::make(journal, peerConfiguration(), MappingCoordinatorEnvironment::live(executor)));
    auto printing = runtime::spawn(executor, printObservations(coordinator));
    auto following = runtime::spawn(executor, followNetwork(coordinator, selection, followEnvironment(executor, quickPCP)));
    std::vector<MappingDemand> demands;
    for (const auto& intent : intents) demands.push_back(*testing::awaitOn(executor, demandOf(coordinator, intent)));

    for (std::string line; std::getline(std::cin, line);) {
        if (line.size() > longestInputLine) continue;
        if (line == "release") {
            for (auto& demand : demands) testing::awaitOn(executor, demand.release());
            demands.clear();
            say("released");
        }
    }
    following.cancel();
    testing::awaitOn(executor, following.join());
    testing::awaitOn(executor, coordinator->stop());
    testing::awaitOn(executor, printing.join());
    return 0;
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    std::vector<MappingIntent> intents;
    std::optional<ProviderSelection> selection;
    bool quickPCP = false;
    try {
        if (argc < 3) throw std::invalid_argument("too few arguments");
        selection = selectionOf(argv[2]);
        for (int i = 3; i < argc; ++i) {
            if (std::string(argv[i]) == "--quick-pcp")
                quickPCP = true;
            else
                intents.push_back(intentOf(argv[i]));
        }
    } catch (const std::exception& error) {
        std::cerr << "usage: " << argv[0] << " JOURNAL_PATH pcp|upnp|pcp+upnp [--quick-pcp] [udp/PORT|tcp/PORT|udp6/PORT|tcp6/PORT ...]\n"
                  << error.what() << "\n";
        return 2;
    }
    try {
        return run(argv[1], *selection, quickPCP, intents);
    } catch (const std::exception& error) {
        say(std::string("failed ") + error.what());
        return 1;
    }
}
