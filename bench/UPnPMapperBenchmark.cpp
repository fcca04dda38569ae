// The measuring end of bench/upnp-mapper.sh: from a LAN host of the lab's
// router, the gateway is discovered first (not timed), then one TCP mapping is
// mapped (journal first, read back after) and deleted (read back as owned
// first); prints the microseconds of map and delete together.
//   upnp_mapper_benchmark map --router ADDRESS --client ADDRESS --interface NAME --port PORT

#include <net/if.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "PortMappingNetwork/RouteSnapshotReader.hpp"
#include "UPnPProvider/IGDDiscovery.hpp"
#include "UPnPProvider/LinkApproval.hpp"
#include "UPnPProvider/UPnPMapper.hpp"
#include "bench/CommandLine.hpp"

namespace {

using namespace vantely;
namespace asio = runtime::asio;

asio::awaitable<int> mapAndDelete(std::map<std::string, std::string> values, asio::any_io_executor executor) {
    const auto clock = runtime::Clock::continuous();
    const std::string name = values["--interface"];
    Router router{*InternetAddress::parse(values["--router"]),
                  NetworkInterface{name, ::if_nametoindex(name.c_str()), InterfaceKind::wiredEthernet},
                  *InternetAddress::parse(values["--client"])};
    auto approving =
        LinkApproval::approve(std::move(router), LinkReaders::system(RouteSnapshotReader(executor, clock)));
    const ApprovedLink link = co_await std::move(approving);
    auto discovering = IGDDiscovery(link, clock).run();
    auto report = co_await std::move(discovering);
    if (!report.gateway) co_return 1;
    const UPnPMapper mapper(*report.gateway, link, UPnPMappingPolicy{1800, false}, std::chrono::seconds(5), clock);
    const auto port = static_cast<std::uint16_t>(std::stoul(values["--port"]));
    auto request = UPnPMappingRequest::drawn(TransportProtocol::tcp, port, std::nullopt, UPnPMappingMarker::random(),
                                             systemRandomNumbers());
    // The records would go to the mapping store; the benchmark keeps none.
    UPnPMappingJournal journal = [](UPnPMappingRecord) -> asio::awaitable<void> { co_return; };

    const auto started = std::chrono::steady_clock::now();
    auto mapping = mapper.map(*request, journal);
    auto result = co_await std::move(mapping);
    if (result.kind != UPnPMappingResult::Kind::mapped || result.mapping->record.externalPort != port) co_return 1;
    auto deleting = mapper.remove(result.mapping->record);
    auto deletion = co_await std::move(deleting);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (deletion.kind != UPnPDeletion::Kind::deleted) co_return 1;
    std::printf("%lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "map") {
        std::fprintf(stderr, "usage: upnp_mapper_benchmark map --router A --client A --interface NAME --port PORT\n");
        return 2;
    }
    asio::io_context context;
    auto result =
        asio::co_spawn(context, mapAndDelete(bench::options(argc, argv), context.get_executor()), asio::use_future);
    context.run();
    return result.get();
}
