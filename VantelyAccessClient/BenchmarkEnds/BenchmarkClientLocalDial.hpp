#pragma once

#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientPhases.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkClient.hpp"

namespace vantely {

/// The most local candidates of an invitation that a test tries.
inline constexpr std::size_t benchmarkClientLocalCandidateLimit = 16;

/// The local TCP path's channel: tries the invitation's local candidates in
/// their order, one at a time, until one authenticates, recording the
/// discovery and every attempt in the test's TCP diagnostics. Fails with
/// unavailable without candidates, else with the last candidate's error.
runtime::asio::awaitable<std::shared_ptr<PeerTLSConnection>> dialBenchmarkClientLocalCandidates(
    const NetworkBenchmarkClient& client, BenchmarkClientTest& test, PeerTLSIdentity identity,
    std::shared_ptr<BenchmarkResources> resources);

}  // namespace vantely
