/*
 * Turns the benchmark's arguments into one of its modes and an exit status. The longer run checks
 * the first word, collects the rest as name and value pairs, and passes them with the service URL
 * to runHost or runTests. What those modes talk to comes from an Environment, which the shorter
 * run fills with live(). The live host and client are wrapped in closures that share ownership of
 * the object behind them, so it lives as long as one of the closures is kept.
 */
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkCommand.hpp"

#include <array>

#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkClient.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkCommandParts.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkHost.hpp"

namespace vantely {

namespace {

// Checked for both modes alike; each mode then looks up the names it uses.
constexpr std::array<std::string_view, 4> commandOptionNames = {"--link-file", "--output", "--path", "--mib"};

runtime::asio::awaitable<NetworkBenchmarkCommand::Host> commandOpenLiveHost(
    URL serviceURL, TransportTestPolicy testPolicy, std::function<void(NetworkBenchmarkHostEvent)> event) {
    auto opening = NetworkBenchmarkHost::open(std::move(serviceURL), testPolicy, std::move(event));
    std::shared_ptr<NetworkBenchmarkHost> host = co_await std::move(opening);
    // The last closure returns an awaitable, so a caller has to await it for the stop to be waited
    // out.
    co_return NetworkBenchmarkCommand::Host{[host] { return host->currentLink(); }, [host] { return host->isClosed(); },
                                            [host] { return host->stopAndSettle(); }};
}

NetworkBenchmarkCommand::Client commandMakeLiveClient(NetworkBenchmarkLink link, URL serviceURL,
                                                      TransportTestPolicy testPolicy) {
    // Both closures hold the same client, so close acts on the object that runs the tests.
    auto client = std::make_shared<NetworkBenchmarkClient>(std::move(link), serviceURL, testPolicy);
    return {[client](NetworkBenchmarkPath path, NetworkBenchmarkOptions options,
                     NetworkBenchmarkCommand::Progress progress) {
                return client->run(path, options, std::move(progress));
            },
            [client] { client->close(); }};
}

}  // namespace

NetworkBenchmarkCommand::Environment NetworkBenchmarkCommand::Environment::live() {
    Environment environment;
    environment.console = BenchmarkConsole::standard();
    environment.openHost = commandOpenLiveHost;
    environment.makeClient = commandMakeLiveClient;
    // Wall time, which the link's expiry is compared with; the clock below paces the host's wait
    // instead.
    environment.now = [] { return std::chrono::system_clock::now(); };
    environment.clock = runtime::Clock::continuous();
    return environment;
}

runtime::asio::awaitable<std::int32_t> NetworkBenchmarkCommand::run(std::vector<std::string> arguments,
                                                                    TransportTestPolicy testPolicy) {
    // The environment is passed by value, so the coroutine owns it. The modes only borrow it by
    // reference, which holds because run awaits them to their end.
    auto running = run(std::move(arguments), testPolicy, Environment::live());
    co_return co_await std::move(running);
}

runtime::asio::awaitable<std::int32_t> NetworkBenchmarkCommand::run(std::vector<std::string> arguments,
                                                                    TransportTestPolicy testPolicy,
                                                                    Environment environment) {
    using namespace benchmark_command;
    const BenchmarkConsole& console = environment.console;
    // Without a command there is nothing to run: a usage error, like any other word there.
    const std::string subcommand = arguments.empty() ? std::string() : arguments.front();
    if (subcommand != "host" && subcommand != "run" && subcommand != "validate") {
        writeUsage(console);
        // The usage is printed either way, but only a lone "--help" counts as success: "--help
        // host" gives 64.
        co_return arguments.size() == 1 && subcommand == "--help" ? successStatus : usageStatus;
    }
    if (testPolicy.restrictsDirectRoutes()) {
        auto state = [](bool allowed) { return allowed ? std::string("allowed") : std::string("disabled"); };
        console.writeLine("Test restrictions: direct TCP " + state(testPolicy.directTCP) + ", direct UDP " +
                          state(testPolicy.directUDP) + ". Relay remains available.");
    }
    Options options;
    // Names sit at odd indexes, each followed by its value: in "run --mib 4 --path relay" they are
    // at 1 and 3.
    for (std::size_t index = 1; index < arguments.size(); index += 2) {
        const std::string& name = arguments[index];
        bool known = std::find(commandOptionNames.begin(), commandOptionNames.end(), name) != commandOptionNames.end();
        // An unknown name, a missing value and a repeated name are all usage errors. "run --mib"
        // fails because index 2 is already the size. Values are taken as they come, even one that
        // starts with dashes.
        if (!known || index + 1 >= arguments.size() || options.contains(name)) {
            writeUsage(console);
            co_return usageStatus;
        }
        options.emplace(name, arguments[index + 1]);
    }
    // Always https on the configured host: a test's whole-URL override must
    // not steer a benchmark link elsewhere.
    URL serviceURL = settings::processServiceSettings().secureServiceURL();
    if (subcommand == "host") {
        auto hosting = runHost(options, testPolicy, std::move(serviceURL), environment);
        co_return co_await std::move(hosting);
    }
    auto testing = runTests(subcommand == "validate", options, testPolicy, std::move(serviceURL), environment);
    co_return co_await std::move(testing);
}

}  // namespace vantely
