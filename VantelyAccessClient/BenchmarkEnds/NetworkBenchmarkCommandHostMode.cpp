/*
 * Runs the host mode: opens a host, hands out its link, waits for an end and stops the host. The
 * helpers return their failure as an exception pointer instead of throwing, so that runHost
 * reaches the stop whichever step failed. Host events are printed by a callback alongside these
 * steps. The exit status is decided only after the stop has been awaited.
 */
#include <chrono>
#include <filesystem>
#include <optional>

#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkCommandParts.hpp"

namespace vantely::benchmark_command {

namespace {

// Return or a closed host is noticed after at most about this long.
constexpr std::chrono::milliseconds hostModePollInterval{200};

bool hostModeFileExists(const std::string& path) {
    std::error_code unreadable;
    // symlink_status looks at the link itself, so a dangling symbolic link counts as existing,
    // just as it does for the exclusive creation in writeNewFile.
    return std::filesystem::symlink_status(path, unreadable).type() != std::filesystem::file_type::not_found;
}

/// Hands the host's link to the user, into the link file when there is one;
/// what failed, if anything.
std::exception_ptr publishHostLink(const Options& options, const NetworkBenchmarkCommand::Host& host,
                                   const BenchmarkConsole& console) {
    const auto file = options.find("--link-file");
    bool fileExisted = false;
    try {
        const std::string linkText = host.currentLink().text();
        if (file == options.end()) {
            console.writeLine(linkText);
            return nullptr;
        }
        // Asked before writing: afterwards, a file that writeNewFile had just created would look
        // like an older one.
        fileExisted = hostModeFileExists(file->second);
        NetworkBenchmarkCommand::writeNewFile(viewOf(linkText + "\n"), file->second);
    } catch (...) {
        if (fileExisted) console.writeLine("The link file exists. Name a new file with --link-file.");
        return std::current_exception();
    }
    console.writeLine("Private test link saved. Share its contents with the tester.");
    return nullptr;
}

/// Waits for Return, the end of input or the host closing itself; the
/// failure of the wait, if it failed.
runtime::asio::awaitable<std::exception_ptr> awaitHostEnd(const NetworkBenchmarkCommand::Host& host,
                                                          const NetworkBenchmarkCommand::Environment& environment) {
    while (!host.isClosed() && !environment.console.input->poll()) {
        try {
            auto pause = environment.clock.sleep(hostModePollInterval);
            co_await std::move(pause);
        } catch (...) {
            // A cancelled sleep lands here too and is returned, which lets runHost go on to revoke
            // the link.
            co_return std::current_exception();
        }
    }
    co_return nullptr;
}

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
    // Without a host there is nothing to stop, so this is the one early return.
    if (failure) {
        writeStopLine(console, failure);
        co_return failureStatus;
    }

    failure = publishHostLink(options, *host, console);
    if (!failure) {
        console.writeLine("Synthetic network tests only. Press Return to revoke the link and stop.");
        auto waiting = awaitHostEnd(*host, environment);
        failure = co_await std::move(waiting);
    }
    // A cancelled command still revokes its link before the process ends.
    co_await runtime::asio::this_coro::throw_if_cancelled(false);
    // With throwing switched off above, the await below goes ahead even in a cancelled coroutine;
    // otherwise asio would throw there and the host would not be stopped.
    auto stopping = host->stop();
    co_await std::move(stopping);
    if (!failure) co_return successStatus;
    writeStopLine(console, failure);
    co_return failureStatus;
}

}  // namespace vantely::benchmark_command
