/*
 * Runs the tests of `run` and `validate` and turns their results into an exit status.
 * testModeStart gets the link from a file or the console and makes a client from it. runTests then
 * reads the options and enters a loop, which `run` passes once and `validate` repeats for each
 * line typed. Each result is added to one report, and the whole report is written again before the
 * test's summary is shown. Once the start has succeeded, every return closes the client first.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include "Platform/Runtime/CancellationCheck.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkCommandParts.hpp"

namespace vantely::benchmark_command {

namespace {

// Turns the value of --mib into bytes; the default of 8388608 bytes is 8 of these.
constexpr std::int64_t testModeBytesPerMiB = 1048576;
constexpr std::string_view testModeCommands = "all, relay, udp4, udp6, mappedTCP, localTCP, adaptive";

/// A decimal integer: an optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> testModeInteger(std::string_view text) {
    std::string_view digits = text;
    // Only one sign is taken off, so "+-5" fails the digit check, and a lone "-" fails because
    // nothing is left.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a minus but no plus, so "+8" is parsed as "8". text cannot be empty here,
    // since digits was not.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits that do not fit into 64 bits are reported by from_chars as an error and end here.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

double testModeSeconds(std::chrono::system_clock::time_point time) {
    // Keeps the fraction of a second, which the expiry comparisons in runTests use.
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

std::int64_t testModeWholeSeconds(std::chrono::system_clock::time_point time) {
    // The cast drops the fraction: 12.9 seconds become 12.
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

/// The link and the client made from it, or the failure that ends the command.
struct TestModeStart {
    // Empty until testModeStart fills it; runTests reads it only after checking for a failure.
    std::optional<NetworkBenchmarkLink> link;
    NetworkBenchmarkCommand::Client client;
};

runtime::asio::awaitable<TestModeStart> testModeStart(const Options& options, TransportTestPolicy testPolicy,
                                                      const URL& serviceURL,
                                                      const NetworkBenchmarkCommand::Environment& environment) {
    std::string text;
    if (auto file = options.find("--link-file"); file != options.end()) {
        text = readLinkFile(file->second);
    } else {
        environment.console.writeLine("Paste the private benchmark link, then press Return:");
        auto reading = environment.console.input->next();
        auto line = co_await std::move(reading);
        // Input that ends before a line came is treated as a bad link.
        if (!line) throw NetworkBenchmarkFailure(NetworkBenchmarkError::invalidLink);
        text = std::move(*line);
    }
    // Text that is no URL at all is turned down here, before the link parser sees it.
    if (!URL::parse(text)) throw NetworkBenchmarkFailure(NetworkBenchmarkError::invalidLink);
    TestModeStart start;
    start.link = NetworkBenchmarkLink::parse(text, testModeWholeSeconds(environment.now()));
    // The client gets a copy, because runTests still needs the link to check its expiry.
    start.client = environment.makeClient(*start.link, serviceURL, testPolicy);
    co_return start;
}

}  // namespace

runtime::asio::awaitable<std::int32_t> runTests(bool interactive, const Options& options,
                                                TransportTestPolicy testPolicy, URL serviceURL,
                                                const NetworkBenchmarkCommand::Environment& environment) {
    const BenchmarkConsole& console = environment.console;
    std::exception_ptr failure;
    TestModeStart start;
    try {
        auto starting = testModeStart(options, testPolicy, serviceURL, environment);
        start = co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    // No client was handed over in this case, so there is none to close.
    if (failure) {
        writeStopLine(console, failure);
        co_return failureStatus;
    }
    // Both references point into start, which therefore has to stay in place until the end of the
    // command.
    const NetworkBenchmarkLink& link = *start.link;
    NetworkBenchmarkCommand::Client& client = start.client;

    std::int64_t bytesPerDirection = NetworkBenchmarkCommand::defaultBytesPerDirection;
    if (auto mib = options.find("--mib"); mib != options.end()) {
        auto value = testModeInteger(mib->second);
        // Text that is not an integer is a usage error with status 64, while an integer out of
        // range is a limit failure with status 1: "abc" gives the first, "33" and "-3" the second.
        if (!value) {
            writeUsage(console);
            client.close();
            co_return usageStatus;
        }
        if (*value < 1 || *value > 32) {
            client.close();
            writeStopLine(console, std::make_exception_ptr(NetworkBenchmarkFailure(NetworkBenchmarkError::limit)));
            co_return failureStatus;
        }
        // Cannot overflow after the range check: 4 gives 4194304 bytes and the largest value, 32,
        // gives 33554432.
        bytesPerDirection = *value * testModeBytesPerMiB;
    }
    const NetworkBenchmarkOptions testOptions{bytesPerDirection, NetworkBenchmarkCommand::pingCount};
    // Named once, before any test, so that every rewrite goes to one file.
    auto output = options.find("--output");
    const std::string reportPath =
        output != options.end()
            ? output->second
            : "vantely-benchmark-" + std::to_string(testModeWholeSeconds(environment.now())) + ".json";
    NetworkBenchmarkReport report(std::vector<NetworkBenchmarkResult>{});
    if (interactive)
        console.writeLine("Validation channel ready. Commands: " + std::string(testModeCommands) + ", status, quit.");

    // `run` leaves after one pass. `validate` goes on until quit, the end of input, the link's
    // expiry or a cancellation.
    for (;;) {
        std::string command = "all";
        if (!interactive) {
            if (auto path = options.find("--path"); path != options.end()) command = path->second;
        } else {
            console.writeLine("test> ");
            auto reading = console.input->next();
            auto line = co_await std::move(reading);
            // The end of input acts like quit: the client is closed and the results so far decide
            // the status.
            if (!line) break;
            command = trimmed(*line);
            if (command == "quit") break;
        }
        // Stays empty for a word that names no path, "status" included; the branches below tell
        // these cases apart.
        std::vector<NetworkBenchmarkPath> paths;
        if (command == "all") {
            auto every = allCases<NetworkBenchmarkPath>();
            paths.assign(every.begin(), every.end());
        } else if (auto path = caseNamed<NetworkBenchmarkPath>(command)) {
            paths.push_back(*path);
        }
        if (interactive && command == "status") {
            // With expiry at 1000 and the time at 940.4, 59.6 is left and shown as 59. An expired
            // link shows 0 instead of a negative number.
            double remaining = double(link.expiresAt()) - testModeSeconds(environment.now());
            console.writeLine("Link remaining: " + std::to_string(std::max<std::int64_t>(0, std::int64_t(remaining))) +
                              " seconds. " + std::to_string(report.results.size()) + " recorded tests.");
        } else if (paths.empty() && !interactive) {
            client.close();
            co_return usageStatus;
        } else if (paths.empty()) {
            console.writeLine("Unknown test. Use " + std::string(testModeCommands) + ", status, or quit.");
        } else {
            for (NetworkBenchmarkPath path : paths) {
                // Console and path are captured by value, so the callback does not refer to the
                // loop's variables.
                auto testing = client.run(path, testOptions, [console, path](std::string_view progress) {
                    console.writeLine(NetworkBenchmarkCommand::pathLine(progress, path));
                });
                NetworkBenchmarkResult result = co_await std::move(testing);
                report.results.push_back(result);
                // Written after each test, so that earlier results are already on disk if a later
                // test is cut short.
                try {
                    writeReport(report, reportPath);
                } catch (...) {
                    failure = std::current_exception();
                }
                // A report that cannot be written ends the command, without this test's summary
                // and without the remaining paths.
                if (failure) {
                    client.close();
                    writeStopLine(console, failure);
                    co_return failureStatus;
                }
                console.writeLine(NetworkBenchmarkCommand::summaryLine(result));
            }
            console.writeLine("Report saved to " + reportPath + ".");
        }
        // The expiry is checked after a command, so a link that ran out during a test ends the
        // session before another prompt.
        if (!interactive || double(link.expiresAt()) <= testModeSeconds(environment.now())) break;
        try {
            // Checked between commands, because the client's run reports no failure of its own. A
            // cancellation leaves the loop, and the recorded results then decide the status.
            auto checking = runtime::throwIfCancelled();
            co_await std::move(checking);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) break;
    }
    client.close();
    // True for an empty report, so quitting before the first test gives 0. A single result with
    // another status than passed gives 2.
    bool allPassed = std::all_of(
        report.results.begin(), report.results.end(),
        [](const NetworkBenchmarkResult& result) { return result.status == NetworkBenchmarkResult::passed; });
    co_return allPassed ? successStatus : notPassedStatus;
}

}  // namespace vantely::benchmark_command
