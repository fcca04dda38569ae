#include <chrono>
#include <optional>

#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkCommandParts.hpp"

namespace vantely::benchmark_command {

namespace {

constexpr std::chrono::milliseconds hostModePollInterval{200};

}  // namespace

runtime::asio::awaitable<std::int32_t> runHost(const Options& options, TransportTestPolicy testPolicy, URL serviceURL,
                                               const NetworkBenchmarkCommand::Environment& environment) {
    const BenchmarkConsole console = environment.console;
    std::optional<NetworkBenchmarkCommand::Host> host;
    std::exception_ptr failure;
    try {
        auto opening =
            environment.openHost(std::move(serviceURL), testPolicy, [console](NetworkBenchmarkHostEvent event) {
                console.writeLine(NetworkBenchmarkCommand::hostEventLine(event));
            });
        host = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        writeStopLine(console, failure);
        co_return failureStatus;
    }
    auto stopWith = [&](const std::exception_ptr& error) {
        host->stop();
        writeStopLine(console, error);
        return failureStatus;
    };

    std::string linkText;
    try {
        linkText = host->currentLink().text();
        if (auto file = options.find("--link-file"); file != options.end())
            NetworkBenchmarkCommand::writeNewFile(viewOf(linkText + "\n"), file->second);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return stopWith(failure);
    if (options.contains("--link-file"))
        console.writeLine("Private test link saved. Share its contents with the tester.");
    else
        console.writeLine(linkText);
    console.writeLine("Synthetic network tests only. Press Return to revoke the link and stop.");

    for (;;) {
        if (host->isClosed() || console.input->poll()) {
            host->stop();
            co_return successStatus;
        }
        try {
            auto pause = environment.clock.sleep(hostModePollInterval);
            co_await std::move(pause);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) co_return stopWith(failure);
    }
}

}  // namespace vantely::benchmark_command
