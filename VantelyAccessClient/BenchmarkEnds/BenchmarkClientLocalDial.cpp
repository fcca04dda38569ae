/*
 * Opens the local TCP path's peer channel by working through the invitation's candidates in order.
 * The discovery summary is stored before a connection is tried, so a test without candidates still
 * shows the reason in its diagnostics. Each attempt then hands openPeerChannel a recorder that
 * appends to the diagnostics shared with the test, and the first channel to open ends the loop.
 */
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientLocalDial.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "Platform/Runtime/CancellationCheck.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"

namespace vantely {

runtime::asio::awaitable<std::shared_ptr<PeerTLSConnection>> dialBenchmarkClientLocalCandidates(
    const NetworkBenchmarkClient& client, BenchmarkClientTest& test, PeerTLSIdentity identity,
    std::shared_ptr<BenchmarkResources> resources) {
    test.enter("local-discovery");
    const std::vector<TraversalEndpoint>& candidates = client.link().invitation().localCandidates;
    // With 20 advertised candidates tried is 16, and the diagnostics then show 20 advertised and
    // 16 eligible.
    const std::size_t tried = std::min(candidates.size(), benchmarkClientLocalCandidateLimit);
    test.tcpDiagnostics->withLock([&](NetworkBenchmarkTCPDiagnostics& diagnostics) {
        DirectRouteDiscoveryDiagnostics discovery;
        discovery.reason = candidates.empty() ? DirectRouteDiscoveryDiagnostics::Reason::noCandidates
                                              : DirectRouteDiscoveryDiagnostics::Reason::resolved;
        discovery.advertisedCandidates = static_cast<std::int64_t>(candidates.size());
        discovery.eligibleCandidates = static_cast<std::int64_t>(tried);
        diagnostics.discovery = discovery;
    });
    if (tried == 0) throw NetworkBenchmarkFailure(NetworkBenchmarkError::unavailable);

    std::exception_ptr lastError;
    for (std::size_t index = 0; index < tried; ++index) {
        // Stands outside the try so that a cancellation leaves the loop instead of being kept as
        // one candidate's error.
        co_await runtime::throwIfCancelled();
        test.enter("peer-authentication");
        const TraversalEndpoint& candidate = candidates[index];
        // The recorder shares ownership of the diagnostics and copies the index and address, so it
        // does not depend on this iteration's locals.
        auto record = [diagnostics = test.tcpDiagnostics, index,
                       address = candidate.address](const BenchmarkHandshakeAttempt& attempt) {
            diagnostics->withLock([&](NetworkBenchmarkTCPDiagnostics& recorded) {
                recorded.attempts.push_back(localTCPAttempt(static_cast<std::int64_t>(index), address, attempt));
            });
        };
        try {
            auto opening = client.openPeerChannel(net::HostPortEndpoint{candidate.address, candidate.port}, identity,
                                                  resources, nullptr, std::move(record));
            co_return co_await std::move(opening);
        } catch (...) {
            lastError = std::current_exception();
        }
    }
    // At least one attempt has failed by now, because tried is not zero and a success returns from
    // the loop, so lastError is set.
    std::rethrow_exception(lastError);
}

}  // namespace vantely
