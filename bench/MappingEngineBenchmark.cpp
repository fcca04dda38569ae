// The measuring end of bench/mapping-engine.sh: the port-mapping engine on a
// file journal in a folder of its own, following the network of a LAN host
// of the lab's router with UPnP alone. For each port read from its input, one
// per line, it demands a TCP mapping of the port, waits until it is
// installed, withdraws the demand and waits until the domain is resolved
// (the mapping deleted and its record finished); prints the microseconds of
// the whole, or "failed" and exits 1.
//   mapping_engine_benchmark rounds --journal FOLDER

#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "PortMappingEngine/FileJournalStore.hpp"
#include "PortMappingEngine/MappingCoordinator.hpp"
#include "PortMappingProviders/FollowNetwork.hpp"
#include "bench/CommandLine.hpp"

namespace {

using namespace vantely;
using namespace std::chrono_literals;
namespace asio = runtime::asio;

/// Skips observations until one that `accepts` takes; false when they ended.
template <class Accepts>
asio::awaitable<bool> observe(const MappingCoordinator& coordinator, Accepts accepts) {
    for (;;) {
        auto next = coordinator.observations().next();
        const auto observation = co_await std::move(next);
        if (!observation) co_return false;
        if (accepts(observation->value)) co_return true;
    }
}

/// The microseconds of one demand to installed and withdrawal to resolved; -1 when it failed.
asio::awaitable<long long> round(std::shared_ptr<MappingCoordinator> coordinator, std::uint16_t port) {
    const auto started = std::chrono::steady_clock::now();
    auto demanding = coordinator->demand(MappingIntent{TransportProtocol::tcp, port, AddressFamily::ipv4, std::nullopt});
    auto demand = co_await std::move(demanding);
    const bool installed = co_await observe(*coordinator, [port](const MappingObservation::Value& value) {
        const auto* installed = std::get_if<MappingObservation::Installed>(&value);
        return installed && installed->intent.internalPort == port;
    });
    auto releasing = demand.release();
    co_await std::move(releasing);
    const bool resolved = co_await observe(*coordinator, [port](const MappingObservation::Value& value) {
        const auto* resolved = std::get_if<MappingObservation::Resolved>(&value);
        return resolved && resolved->domain.internalPort == port;
    });
    if (!installed || !resolved) co_return -1;
    co_return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

int main(int argc, char** argv) {
    auto values = bench::options(argc, argv);
    if (argc < 2 || std::string(argv[1]) != "rounds" || !values.contains("--journal")) {
        std::fprintf(stderr, "usage: mapping_engine_benchmark rounds --journal FOLDER\n");
        return 2;
    }
    const auto executor = traversalExecutor();
    const auto run = [&](auto work) { return asio::co_spawn(executor, std::move(work), asio::use_future).get(); };
    auto journal = std::make_shared<MappingJournal>(
        std::make_unique<FileJournalStore>(std::filesystem::path(values["--journal"]) / "journal.json", true));
    MappingConfiguration configuration{3600, 120s, 5s, 300s};
    auto coordinator = run(MappingCoordinator::make(journal, configuration, MappingCoordinatorEnvironment::live(executor)));
    auto following =
        runtime::spawn(executor, followNetwork(coordinator, ProviderSelection::upnp, FollowEnvironment::live(executor)));
    int status = 0;
    for (std::string line; status == 0 && std::getline(std::cin, line);) {
        const bool decimal = !line.empty() && line.size() <= 5 && line.find_first_not_of("0123456789") == std::string::npos;
        const auto port = decimal ? std::stoul(line) : 0;
        const long long microseconds = port > 0 && port < 65536 ? run(round(coordinator, std::uint16_t(port))) : -1;
        if (microseconds < 0) status = 1;
        std::cout << (microseconds < 0 ? std::string("failed") : std::to_string(microseconds)) << std::endl;
    }
    following.cancel();
    run(following.join());
    run(coordinator->stop());
    return status;
}
