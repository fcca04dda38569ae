#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientPhases.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkClient.hpp"

// The ways a controller's test reaches the host's listener before the peer
// channel is authenticated over them: through the relay route's tunnel, or
// by dialling the host's mapped TCP endpoints.

namespace vantely {

/// Mapped discovery asks again a second after an empty answer, and starts no
/// poll this long after the first.
inline constexpr std::chrono::seconds benchmarkClientDiscoveryPause{1};
inline constexpr std::chrono::seconds benchmarkClientDiscoveryLimit{15};

/// The relay, udp4, udp6 and adaptive paths' channel: a relay controller
/// route whose tunnel is confined to the path, closed with `resources` (and
/// at once when the caller is cancelled while it starts); gives `test` the
/// route's snapshot and the local snapshot before measuring.
runtime::asio::awaitable<std::shared_ptr<PeerTLSConnection>> openBenchmarkClientTraversalChannel(
    const NetworkBenchmarkClient& client, BenchmarkClientTest& test, NetworkBenchmarkLink::ControllerIdentity identity,
    std::shared_ptr<BenchmarkResources> resources);

/// The mapped TCP path's channel: polls the service for the host's direct
/// endpoints, then dials them in order through the process's attempt budget
/// until one authenticates, recording every poll's discovery and every
/// attempt. Fails with unavailable when no endpoint came, else with the last
/// attempt's error.
runtime::asio::awaitable<std::shared_ptr<PeerTLSConnection>> dialBenchmarkClientMappedCandidates(
    const NetworkBenchmarkClient& client, BenchmarkClientTest& test, NetworkBenchmarkLink::ControllerIdentity identity,
    std::shared_ptr<BenchmarkResources> resources);

/// The access route of every test: the link's temporary invitation and its host.
AccessRoute benchmarkClientAccessRoute(const NetworkBenchmarkClient& client);
/// The client's wall clock in whole seconds since 1970, as the service's
/// requests are dated.
std::function<std::int64_t()> benchmarkClientWallSeconds(const NetworkBenchmarkClient& client);

}  // namespace vantely
