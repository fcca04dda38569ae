#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkCommand.hpp"
#include "VantelyLinkPlatform/Connectivity/TransportTestSettings.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerProcess.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerSmokeTest.hpp"

namespace {

/// Prints the smoke test's snapshot as one JSON document; status 1 when it fails.
int runWorkerSmokeTest() {
    try {
        std::cout << vantely::coding::canonicalJSON(vantely::runAfterLoginWorkerSmokeTest()) << "\n" << std::flush;
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "vantely-link: the after-login worker's smoke test failed: " << failure.what() << "\n";
        return 1;
    }
}

/// The network benchmark tool over `arguments`, under the user's transport
/// test policy (the default one when it cannot be read); its exit status.
int runNetworkBenchmark(std::vector<std::string> arguments) {
    auto policy = vantely::TransportTestPolicy::defaultPolicy();
    try {
        policy = vantely::TransportTestSettings::live().load();
    } catch (const std::exception&) {
    }
    boost::asio::io_context main;
    // The tool waits on the network's own executors between its steps.
    auto busy = boost::asio::make_work_guard(main);
    int status = 1;
    boost::asio::co_spawn(main, vantely::NetworkBenchmarkCommand::run(std::move(arguments), policy),
                          [&](const std::exception_ptr& failure, std::int32_t result) {
                              status = failure ? 1 : result;
                              busy.reset();
                          });
    main.run();
    return status;
}

}  // namespace

// The roles of the program arrive one by one; every other invocation is a
// usage error.
int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--network-benchmark")
        return runNetworkBenchmark(std::vector<std::string>(argv + 2, argv + argc));
    const std::string_view role = argc == 2 ? argv[1] : "";
    if (role == "--after-login-worker-smoke-test") return runWorkerSmokeTest();
    if (role == "--after-login-worker") {
        vantely::LinkDiagnosticsJournal::worker().attachAccessDiagnostics();
        return vantely::AfterLoginWorkerProcess::run();
    }
    std::cerr << "usage: vantely-link [--network-benchmark ARGS... | --native-sharing-check |\n"
                 "                     --export-diagnostics PATH | --after-login-worker |\n"
                 "                     --after-login-worker-smoke-test]\n";
    return 64;
}
