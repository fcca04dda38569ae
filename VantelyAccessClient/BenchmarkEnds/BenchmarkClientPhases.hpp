#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkMessage.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkReader.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkWriter.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkOptions.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkClient.hpp"

// The controller's test from the host's answer to the hello on: waiting for
// a direct UDP path, idle latency, the snapshots, both transfers and the
// closing exchange; and the closing steps every way out of a test takes.

namespace vantely {

/// One path test as the route set-up hands it over once the hello is sent.
struct BenchmarkClientTest {
    using RouteSnapshot = std::function<runtime::asio::awaitable<std::optional<NetworkBenchmarkSnapshot>>()>;

    NetworkBenchmarkPath path = NetworkBenchmarkPath::relay;
    NetworkBenchmarkOptions options{};
    /// When the run began; every millisecond figure counts from it.
    runtime::ContinuousInstant start{};
    runtime::Clock clock{};
    std::function<void(std::string_view)> progress{};
    NetworkBenchmarkResult result;
    std::shared_ptr<BenchmarkReader> reader{};
    std::shared_ptr<BenchmarkWriter> writer{};
    /// The channel's own snapshot, and its closing.
    std::function<NetworkBenchmarkSnapshot()> channelSnapshot{};
    std::function<void()> closeChannel{};
    /// The snapshot of the route's current tunnel session, none without a
    /// tunnel; empty for the paths without a route (the direct TCP paths).
    RouteSnapshot routeSnapshot{};
    /// The direct TCP paths' discovery and attempts.
    std::shared_ptr<runtime::LockedState<NetworkBenchmarkTCPDiagnostics>> tcpDiagnostics{};

    /// Writes the stage into the result, then tells the progress callback.
    void enter(std::string_view stage);
};

/// The longest wait for a direct UDP path of the tested family, and its re-checks.
inline constexpr std::chrono::seconds benchmarkClientUDPWait{45};
inline constexpr std::chrono::milliseconds benchmarkClientUDPPoll{100};
/// The pause after every idle-latency pong.
inline constexpr std::chrono::milliseconds benchmarkClientIdlePause{40};

/// Whether `policy` (either end's test settings) rules out testing `path`:
/// the UDP paths without direct UDP, the TCP paths without direct TCP.
bool benchmarkPathDisabledBy(NetworkBenchmarkPath path, const TransportTestPolicy& policy);

/// Runs the phases after the host's `reply` to the hello and ends the test;
/// never throws. A path the host's test settings disable is skipped.
runtime::asio::awaitable<NetworkBenchmarkClient::Outcome> runBenchmarkClientPhases(BenchmarkClientTest test,
                                                                                   BenchmarkMessage reply);

/// The closing steps: records `failure` (if any) and the local snapshot it
/// leaves, the TCP diagnostics and the elapsed time.
runtime::asio::awaitable<NetworkBenchmarkClient::Outcome> closeBenchmarkClientTest(BenchmarkClientTest& test,
                                                                                   std::exception_ptr failure,
                                                                                   bool reachedValidation);

}  // namespace vantely
