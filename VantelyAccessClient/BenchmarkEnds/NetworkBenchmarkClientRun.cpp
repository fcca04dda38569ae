/*
 * Runs one path test from admission to its finished result. A run first takes the client's single
 * slot, then checks its options and the link's expiry, and races the test against a deadline that
 * closes its resources. The test leaves a copy of its outcome in a shared box, because a lost race
 * drops the returned value. Whatever happened, the result then gets its routing and host policy,
 * the resources are closed and the slot is freed.
 */
#include <algorithm>
#include <exception>
#include <utility>

#include "VantelyAccessClient/Benchmark/NetworkBenchmarkRouting.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkDeadlineRace.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkClient.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;
/// Carries a test's partial outcome out of an operation that the deadline
/// or a cancellation ended.
using BenchmarkRunOutcomeBox = runtime::LockedState<std::optional<NetworkBenchmarkClient::Outcome>>;

awaitable<NetworkBenchmarkResult> benchmarkRunRecordingOutcome(std::shared_ptr<BenchmarkRunOutcomeBox> box,
                                                               awaitable<NetworkBenchmarkClient::Outcome> test) {
    // Losing the race must not cut the test's own closing steps short: their
    // partial result is what the run reports.
    co_await runtime::asio::this_coro::throw_if_cancelled(false);
    NetworkBenchmarkClient::Outcome outcome = co_await std::move(test);
    // The box gets a copy before the result is moved into the return value; it is the copy that
    // survives when the deadline or a cancellation wins.
    box->withLock([&](std::optional<NetworkBenchmarkClient::Outcome>& kept) { kept = outcome; });
    co_return std::move(outcome.result);
}

// Both ends of each range are accepted: 65536 bytes with 3 pings pass, while 65535 bytes or 33
// pings do not.
bool benchmarkRunOptionsAccepted(const NetworkBenchmarkOptions& options) {
    using Client = NetworkBenchmarkClient;
    return options.bytesPerDirection >= Client::smallestBytesPerDirection &&
           options.bytesPerDirection <= Client::largestBytesPerDirection && options.pingCount >= Client::fewestPings &&
           options.pingCount <= Client::mostPings;
}

/// Where a test's result learns the host's settings: its last snapshot that carries them.
std::optional<TransportTestPolicy> benchmarkRunHostPolicy(const NetworkBenchmarkResult& result) {
    // The later snapshot is preferred, so a setting changed during the test is reported as it
    // stood at the end.
    if (result.remoteAfter && result.remoteAfter->testPolicy) return result.remoteAfter->testPolicy;
    if (result.remoteBefore && result.remoteBefore->testPolicy) return result.remoteBefore->testPolicy;
    return std::nullopt;
}

}  // namespace

awaitable<NetworkBenchmarkResult> NetworkBenchmarkClient::run(NetworkBenchmarkPath path,
                                                              NetworkBenchmarkOptions options,
                                                              std::function<void(std::string_view)> progress) {
    auto resources = std::make_shared<BenchmarkResources>();
    // Elapsed time is counted from this continuous instant, while the date below comes from the
    // wall clock, so a wall clock adjustment does not distort durations.
    const runtime::ContinuousInstant start = clocks_.clock.now();
    const NetworkBenchmarkDate startedAt{
        std::chrono::duration_cast<std::chrono::seconds>(clocks_.now().time_since_epoch()).count()};
    NetworkBenchmarkResult result(path, startedAt);
    auto box = std::make_shared<BenchmarkRunOutcomeBox>();
    // A refused run returns before the closing steps at the end: releasing here would take the
    // slot from the test that holds it.
    if (!admit(resources)) {
        result.error = NetworkBenchmarkError::busy;
        co_return result;
    }

    std::exception_ptr failure;
    try {
        if (!benchmarkRunOptionsAccepted(options)) throw NetworkBenchmarkFailure(NetworkBenchmarkError::limit);
        // The expiry is in seconds since the epoch: with an expiry of 1000, a clock at 999.5
        // leaves half a second, and one at exactly 1000 counts as expired.
        const auto lifetime = std::chrono::seconds(link_.expiresAt()) - clocks_.now().time_since_epoch();
        if (lifetime <= lifetime.zero()) throw NetworkBenchmarkFailure(NetworkBenchmarkError::expired);
        progress("connecting");
        // A link with 60 s left bounds the test to 60 s; one with 600 s left is bounded by the run
        // limit of 180 s.
        const auto limit = std::min<runtime::Clock::duration>(
            std::chrono::duration_cast<runtime::Clock::duration>(lifetime), runLimit);
        auto racing = raceWithDeadline<NetworkBenchmarkResult>(
            clocks_.clock, limit, [resources] { resources->close(); },
            benchmarkRunRecordingOutcome(box,
                                         performTest(path, options, resources, startedAt, start, std::move(progress))));
        result = co_await std::move(racing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::optional<Outcome> partial =
            box->withLock([](std::optional<Outcome>& kept) { return std::exchange(kept, std::nullopt); });
        // Without a partial outcome, as after rejected options, the result made at the start is
        // kept and receives the failure.
        if (partial) result = std::move(partial->result);
        // Only the result was moved out of the partial outcome, so its validation flag is still
        // readable here.
        result.recordFailure(failure, partial && partial->reachedValidation,
                             std::chrono::duration<double, std::milli>(clocks_.clock.now() - start).count());
    }
    result.routing = observedRouting(result);
    if (std::optional<TransportTestPolicy> hostPolicy = benchmarkRunHostPolicy(result)) {
        storeHostPolicy(*hostPolicy);
        result.hostTestPolicy = hostPolicy;
    }
    // Closed before the slot is released, so the next run is not admitted while this one's
    // connections are still open.
    resources->close();
    release();
    co_return result;
}

}  // namespace vantely
