#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkLink.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkOptions.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkResult.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkConsole.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkHostEvent.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"

namespace vantely {

// The command line of the network benchmark: `host` publishes a private link
// and serves controllers until Return; `run` tests one path or all; `validate`
// tests paths one command at a time. `run` and `validate` rewrite a JSON
// report after every test. Everything goes to the console one whole line at
// a time. The service is always the built-in one, over https.
//
// The link carries the controller's private key: it is printed on standard
// output only in host mode without --link-file (the user passes it on), and
// never goes into a log line, an event or an exception.

class NetworkBenchmarkCommand {
public:
    /// The parts of an open benchmark host that the command uses.
    struct Host {
        std::function<NetworkBenchmarkLink()> currentLink;
        std::function<bool()> isClosed;
        /// Stops the host and waits, a bounded time, until what stopping
        /// started has ended: the process ends next.
        std::function<runtime::asio::awaitable<void>()> stop;
    };
    using Progress = std::function<void(std::string_view)>;
    /// The parts of a benchmark client that the command uses; `run` never fails.
    struct Client {
        std::function<runtime::asio::awaitable<NetworkBenchmarkResult>(NetworkBenchmarkPath, NetworkBenchmarkOptions,
                                                                       Progress)>
            run;
        std::function<void()> close;
    };
    /// What a run talks to; tests replace it.
    struct Environment {
        BenchmarkConsole console;
        std::function<runtime::asio::awaitable<Host>(URL, TransportTestPolicy,
                                                     std::function<void(NetworkBenchmarkHostEvent)>)>
            openHost;
        /// Throws what creating the client throws.
        std::function<Client(NetworkBenchmarkLink, URL, TransportTestPolicy)> makeClient;
        std::function<std::chrono::system_clock::time_point()> now;
        runtime::Clock clock;

        /// Standard input and output, the real host and client and clocks.
        static Environment live();
    };

    static constexpr std::int64_t defaultBytesPerDirection = 8388608;
    static constexpr std::int64_t pingCount = 12;
    static constexpr std::size_t maximumLinkFileBytes = NetworkBenchmarkLink::maximumTextBytes + 2;

    /// The arguments that followed --network-benchmark; the exit status:
    /// 0, 1 (a failure, told by the stop line), 2 (a test did not pass) or
    /// 64 (a usage error, also for no arguments; a lone "--help" prints the
    /// usage and is 0). Never fails.
    static runtime::asio::awaitable<std::int32_t> run(std::vector<std::string> arguments,
                                                      TransportTestPolicy testPolicy);
    static runtime::asio::awaitable<std::int32_t> run(std::vector<std::string> arguments,
                                                      TransportTestPolicy testPolicy, Environment environment);

    /// One line on standard output.
    static void writeLine(std::string_view text);
    /// "<path>: <text>" on standard output.
    static void printPathLine(std::string_view text, NetworkBenchmarkPath path);
    static std::string pathLine(std::string_view text, NetworkBenchmarkPath path);
    /// "<path>: <status>[ (<error>)], upload <U> Mbps, download <D> Mbps,
    /// routing <routing>", a missing transfer as an em dash.
    static std::string summaryLine(const NetworkBenchmarkResult& result);
    /// The event's line on standard output.
    static void printHostEvent(NetworkBenchmarkHostEvent event);
    static std::string hostEventLine(NetworkBenchmarkHostEvent event);

    /// Creates the file at `path` with permissions 0600 whatever the umask
    /// and writes `data`; something already there, a symbolic link too, is
    /// NetworkBenchmarkError::unavailable, as is any failure to create it; a
    /// failed write or close throws std::system_error.
    static void writeNewFile(ByteView data, const std::string& path);
};

}  // namespace vantely
