/*
 * Finds the host's mapped TCP endpoints through the service and dials them in order until a peer
 * channel opens over one. Discovery polls first and hands on a list that is not empty. Each
 * candidate then passes through the attempt budget, the system path's dial and openPeerChannel,
 * and a failure in one of these moves on to the next candidate. Every failed candidate leaves a
 * trace in the test's shared TCP diagnostics, either from the handshake recorder or from the
 * fallback entry after the attempt.
 */
#include <exception>
#include <utility>

#include "Platform/Runtime/CancellationCheck.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientRouteSetUp.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "VantelyAccessClient/Routes/DirectAttemptBudget.hpp"
#include "VantelyAccessClient/Routes/DirectRouteResolver.hpp"
#include "VantelyAccessClient/Routes/DirectSystemPath.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;
using BenchmarkMappedDiagnostics = runtime::LockedState<NetworkBenchmarkTCPDiagnostics>;

/// Polls until the service names at least one endpoint of the host.
awaitable<std::vector<DirectRouteCandidate>> benchmarkMappedDiscovery(const NetworkBenchmarkClient& client,
                                                                      BenchmarkClientTest& test,
                                                                      const PairingSigner& signer) {
    test.enter("mapped-discovery");
    DirectRouteResolver resolver{
        .transport = client.transport(),
        .route = benchmarkClientAccessRoute(client),
        .host = client.link().invitation().invitation.payload.host,
        .signer = signer,
        .now = benchmarkClientWallSeconds(client),
        .observe = [diagnostics = test.tcpDiagnostics](const DirectRouteDiscoveryDiagnostics& discovery) {
            diagnostics->withLock([&](NetworkBenchmarkTCPDiagnostics& value) { value.discovery = discovery; });
        }};
    const runtime::ContinuousInstant deadline = test.clock.now() + benchmarkClientDiscoveryLimit;
    for (;;) {
        // Counted before the request, so a poll that throws is included. Such an error is not
        // retried here but ends discovery.
        test.tcpDiagnostics->withLock([](NetworkBenchmarkTCPDiagnostics& value) { ++value.discoveryPolls; });
        auto resolving = resolver.resolve();
        DirectRouteResolution resolution = co_await std::move(resolving);
        if (!resolution.candidates.empty()) co_return std::move(resolution.candidates);
        auto pausing = test.clock.sleep(benchmarkClientDiscoveryPause);
        co_await std::move(pausing);
        // The check follows the pause and so decides whether another poll may start. If empty
        // answers come back at once, polls start at about 0, 1 and so on up to 14 seconds, and the
        // check at 15 gives up. The loop does not cut short a poll already running.
        if (!(test.clock.now() < deadline)) throw NetworkBenchmarkFailure(NetworkBenchmarkError::unavailable);
    }
}

std::size_t benchmarkMappedAttemptCount(const BenchmarkMappedDiagnostics& diagnostics) {
    return diagnostics.withLock([](const NetworkBenchmarkTCPDiagnostics& value) { return value.attempts.size(); });
}

}  // namespace

awaitable<std::shared_ptr<PeerTLSConnection>> dialBenchmarkClientMappedCandidates(
    const NetworkBenchmarkClient& client, BenchmarkClientTest& test, NetworkBenchmarkLink::ControllerIdentity identity,
    std::shared_ptr<BenchmarkResources> resources) {
    // Discovery holds the signer by reference, which works because identity lives in this
    // coroutine's frame until the await ends.
    auto discovering = benchmarkMappedDiscovery(client, test, identity.signer);
    const std::vector<DirectRouteCandidate> candidates = co_await std::move(discovering);

    test.enter("mapped-network-policy");
    co_await runtime::throwIfCancelled();
    std::shared_ptr<DirectSystemPath> systemPath = DirectSystemPath::create();
    // The closure shares ownership of the system path, so the path still exists when the resources
    // close it.
    resources->registerClose([systemPath] { systemPath->close(); });
    const std::shared_ptr<DirectAttemptBudget> budget = DirectAttemptBudget::shared();
    const AccessRoute route = benchmarkClientAccessRoute(client);

    std::exception_ptr lastError;
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const DirectRouteCandidate& candidate = candidates[index];
        const auto candidateIndex = static_cast<std::int64_t>(index);
        test.enter("mapped-dial");
        const runtime::ContinuousInstant attemptStart = test.clock.now();
        // Taken before the attempt so that a larger count afterwards shows that the handshake
        // recorder ran.
        const std::size_t recordedBefore = benchmarkMappedAttemptCount(*test.tcpDiagnostics);
        std::optional<UUID> ticket;
        std::shared_ptr<PeerTLSConnection> connection;
        try {
            // Admission is inside the try, so a refusal by exception counts as this candidate's
            // failure and leaves ticket empty.
            ticket = budget->admit(route);
            auto dialling = systemPath->dial(candidate);
            DirectDial dial = co_await std::move(dialling);
            test.enter("peer-authentication");
            auto record = [diagnostics = test.tcpDiagnostics, candidateIndex, candidate,
                           usesNAT64 = dial.usesNAT64](const BenchmarkHandshakeAttempt& attempt) {
                diagnostics->withLock([&](NetworkBenchmarkTCPDiagnostics& value) {
                    value.attempts.push_back(mappedTCPAttempt(candidateIndex, candidate, usesNAT64, attempt));
                });
            };
            auto opening =
                client.openPeerChannel(dial.endpoint, identity.tls, resources, dial.acceptsPath, std::move(record));
            connection = co_await std::move(opening);
        } catch (...) {
            lastError = std::current_exception();
        }
        // Reached after success and failure alike, so an admitted ticket goes back to the shared
        // budget before the function returns or tries another candidate.
        if (ticket) budget->release(*ticket);
        if (connection) co_return connection;
        // An attempt that ended before a handshake was recorded, for example in admission or in
        // the dial, gets its entry here. If the count went from 2 to 3, the recorder has already
        // written one and a second would be a duplicate.
        if (benchmarkMappedAttemptCount(*test.tcpDiagnostics) == recordedBefore) {
            const double elapsed = std::chrono::duration<double, std::milli>(test.clock.now() - attemptStart).count();
            test.tcpDiagnostics->withLock([&](NetworkBenchmarkTCPDiagnostics& value) {
                value.attempts.push_back(mappedTCPUnrecordedAttempt(candidateIndex, candidate, elapsed, lastError));
            });
        }
        // The catch above also swallows a cancellation, so this check keeps a cancelled test from
        // dialling the next candidate.
        co_await runtime::throwIfCancelled();
    }
    if (lastError) std::rethrow_exception(lastError);
    throw NetworkBenchmarkFailure(NetworkBenchmarkError::unavailable);
}

}  // namespace vantely
