/*
 * Carries one benchmark test over one path from the policy check to its outcome. performTest
 * builds the test's state, returns early when a policy disables the path, then opens a channel,
 * validates it and hands over to the phases. The test's path picks one of three ways to open the
 * channel. A failure in opening or validation is kept as an exception pointer and passed to
 * closeBenchmarkClientTest, whose result becomes the outcome. One test object carries the result
 * through these steps.
 */
#include <exception>
#include <utility>

#include "Platform/Runtime/CancellationCheck.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientLocalDial.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientPhases.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientRouteSetUp.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientValidation.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkClient.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;

/// The authenticated channel over the route that `test`'s path names.
awaitable<std::shared_ptr<PeerTLSConnection>> benchmarkClientTestChannel(
    const NetworkBenchmarkClient& client, BenchmarkClientTest& test, NetworkBenchmarkLink::ControllerIdentity identity,
    std::shared_ptr<BenchmarkResources> resources) {
    switch (test.path) {
    case NetworkBenchmarkPath::mappedTCP: {
        auto dialling = dialBenchmarkClientMappedCandidates(client, test, std::move(identity), std::move(resources));
        co_return co_await std::move(dialling);
    }
    case NetworkBenchmarkPath::localTCP: {
        auto dialling = dialBenchmarkClientLocalCandidates(client, test, std::move(identity.tls), std::move(resources));
        co_return co_await std::move(dialling);
    }
    // Paths without a TCP dialler of their own, such as relay, end up here.
    default: {
        auto opening = openBenchmarkClientTraversalChannel(client, test, std::move(identity), std::move(resources));
        co_return co_await std::move(opening);
    }
    }
}

}  // namespace

awaitable<NetworkBenchmarkClient::Outcome> NetworkBenchmarkClient::performTest(
    NetworkBenchmarkPath path, NetworkBenchmarkOptions options, std::shared_ptr<BenchmarkResources> resources,
    NetworkBenchmarkDate startedAt, runtime::ContinuousInstant start,
    std::function<void(std::string_view)> progress) const {
    BenchmarkClientTest test{.path = path,
                             .options = options,
                             .start = start,
                             .clock = clocks_.clock,
                             .progress = std::move(progress),
                             .result = NetworkBenchmarkResult(path, startedAt)};
    test.result.testPolicy = transport_.testPolicy;
    test.result.hostTestPolicy = hostPolicy();
    // Either policy alone is enough to skip the test. A host policy that is absent disables
    // nothing.
    if (benchmarkPathDisabledBy(path, transport_.testPolicy) ||
        (test.result.hostTestPolicy && benchmarkPathDisabledBy(path, *test.result.hostTestPolicy))) {
        test.result.status = std::string(NetworkBenchmarkResult::skipped);
        test.result.stage = "disabled-by-test-settings";
        co_return Outcome{std::move(test.result), false};
    }
    test.tcpDiagnostics = std::make_shared<runtime::LockedState<NetworkBenchmarkTCPDiagnostics>>();

    // A handler cannot contain co_await, so the exception is kept here and the closing is awaited
    // after the try block.
    std::exception_ptr failure;
    std::shared_ptr<PeerTLSConnection> connection;
    try {
        // Inside the try, so that a cancellation before dialling is closed like any other failure.
        co_await runtime::throwIfCancelled();
        test.enter("credentials");
        NetworkBenchmarkLink::ControllerIdentity identity = link_.controllerIdentity(path, clocks_.now());
        auto opening = benchmarkClientTestChannel(*this, test, std::move(identity), resources);
        connection = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The last argument is false while no channel has been opened; a failed validation further
        // down passes true.
        auto closing = closeBenchmarkClientTest(test, failure, false);
        co_return co_await std::move(closing);
    }

    std::optional<BenchmarkMessage> reply;
    try {
        // Time left until the link expires: with expiry at 1600 and the clock at 1000 this is 600
        // seconds.
        const auto lifetime = std::chrono::seconds(link_.expiresAt()) - clocks_.now().time_since_epoch();
        auto beginning = beginBenchmarkClientValidation(test, std::move(connection),
                                                        std::chrono::duration_cast<runtime::Clock::duration>(lifetime));
        reply = co_await std::move(beginning);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto closing = closeBenchmarkClientTest(test, failure, true);
        co_return co_await std::move(closing);
    }
    // A throw above has already returned, so reply holds a value here. test is moved away and must
    // not be used afterwards.
    auto phases = runBenchmarkClientPhases(std::move(test), std::move(*reply));
    co_return co_await std::move(phases);
}

}  // namespace vantely
