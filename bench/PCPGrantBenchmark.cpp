// The measuring end of bench/pcp-grant.sh: one fresh router client, run
// pinned to its interface, asked for one UDP mapping; prints the
// microseconds from the run's start to the grant, then deletes the mapping.
//   pcp_grant_benchmark grant --protocol pcp|natpmp --router ADDRESS --client ADDRESS --interface NAME --port PORT

#include <net/if.h>

#include <chrono>
#include <cstdio>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <map>
#include <string>

#include "PCPProvider/PCPRouterClient.hpp"
#include "bench/CommandLine.hpp"

namespace {

using namespace vantely;
using namespace std::chrono_literals;
namespace asio = runtime::asio;

// Runs one measurement from parsed options to printed figure and gives the process's exit status:
// 0 once the mapping is granted, 1 if the events end first or the first mapping event is something
// else. The options come in by value, so the coroutine's frame owns them across suspensions.
asio::awaitable<int> grantOnce(std::map<std::string, std::string> values, asio::any_io_executor executor) {
    // Only the exact word natpmp picks NAT-PMP; another value, or a missing option, which reads as
    // an empty string, means PCP version 2.
    const bool natPMP = values["--protocol"] == "natpmp";
    const WireProtocol first = natPMP ? WireProtocol::natPMP() : WireProtocol::pcp(PCPVersion::v2);
    const std::string name = values["--interface"];
    const NetworkInterface interface{name, ::if_nametoindex(name.c_str()), InterfaceKind::wiredEthernet};
    const Router router{*InternetAddress::parse(values["--router"]), interface,
                        *InternetAddress::parse(values["--client"])};
    const auto port = static_cast<std::uint16_t>(std::stoul(values["--port"]));
    PCPConfiguration configuration(first, true, RetransmissionPolicy::pcp(), RetransmissionPolicy::natPMP(), 86400s,
                                   1800s, 5s, 60s);

    // Started before the client exists, so making it and starting its run count towards the
    // result, while parsing the options does not.
    const auto started = std::chrono::steady_clock::now();
    auto client = PCPRouterClient::make({executor, runtime::Clock::continuous()}, router, std::nullopt, configuration);
    // The run goes on beside this coroutine; its handle is kept to join it at the end.
    auto run = runtime::spawn(executor, client->run(NWInterface{name, interface.index}));
    auto adding =
        client->add(DesiredMapping(MappingID(1), TransportProtocol::udp, port, port, 60, PCPNonce::random(), false));
    co_await std::move(adding);
    // Events that concern no mapping are skipped; the first mapping event decides the outcome.
    for (;;) {
        auto next = client->events().next();
        auto event = co_await std::move(next);
        if (!event) co_return 1;
        const auto* mapping = std::get_if<SessionEvent::Mapping>(&event->value);
        if (!mapping) continue;
        if (!std::holds_alternative<MappingEvent::Granted>(mapping->event.value)) co_return 1;
        break;
    }
    // Read before the shutdown, so deleting the mapping adds nothing to the figure.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    auto deleting = client->shutdown(5s);
    co_await std::move(deleting);
    auto ending = run.join();
    co_await std::move(ending);
    // The cast drops fractions of a microsecond: 1,234,567 ns prints as 1234.
    std::printf("%lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "grant") {
        std::fprintf(stderr, "usage: pcp_grant_benchmark grant --protocol pcp|natpmp --router A --client A "
                             "--interface NAME --port PORT\n");
        return 2;
    }
    asio::io_context context;
    auto result = asio::co_spawn(context, grantOnce(bench::options(argc, argv), context.get_executor()),
                                 asio::use_future);
    // The spawned coroutine makes progress only inside this call, on this thread; get() then
    // returns its status or rethrows its exception.
    context.run();
    return result.get();
}
