#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Core/URL.hpp"
#include "Platform/Net/TransportEndpoint.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkDate.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkLink.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkOptions.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkResult.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientAttempts.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkResources.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"

namespace vantely {

/// The clocks a client runs on: every deadline and measured duration on
/// `clock`; `now` only for the dates a result and a certificate carry and
/// for the link's expiry.
struct NetworkBenchmarkClientClocks {
    runtime::Clock clock = runtime::Clock::continuous();
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

/// The controller end of a network benchmark: made from a parsed link and the
/// service's base URL, it tests one path at a time and records every failure
/// in the test's result. Shared between tasks by reference; close() may come
/// from any thread while a test runs, and destruction closes too.
class NetworkBenchmarkClient {
public:
    /// How long a peer channel's handshake may take.
    static constexpr std::chrono::seconds handshakeLimit{4};

    /// What one path test hands back: its result as far as it got, and
    /// whether it reached path validation (the hello was sent over the
    /// authenticated channel), which makes a failure "failed" rather than
    /// "unavailable".
    struct Outcome {
        NetworkBenchmarkResult result;
        bool reachedValidation = false;
    };

    /// Builds the transport for `serviceURL`, admitting plain http (for a
    /// loopback test service only) exactly when its scheme is "http", and
    /// gives it `testPolicy`. Fails with the transport's error.
    NetworkBenchmarkClient(NetworkBenchmarkLink link, const URL& serviceURL, TransportTestPolicy testPolicy,
                           NetworkBenchmarkClientClocks clocks = {});
    NetworkBenchmarkClient(const NetworkBenchmarkClient&) = delete;
    NetworkBenchmarkClient& operator=(const NetworkBenchmarkClient&) = delete;
    /// Closes as close() does.
    ~NetworkBenchmarkClient();

    /// Marks the client closed for good, forgets the host's policy and closes
    /// the running test's resources, so the test fails on its next step.
    /// Idempotent.
    void close();

    /// Tests `path` once and returns its result; never throws. Only one test
    /// runs at a time: a second run, or one after close(), is `busy` at once.
    /// Options out of bounds are `limit` and an expired link `expired`, both
    /// before any network activity or progress call. The test is bounded by
    /// the link's remaining lifetime and runLimit, whichever is less.
    /// `progress` hears every stage the test enters, never under a lock.
    runtime::asio::awaitable<NetworkBenchmarkResult> run(NetworkBenchmarkPath path, NetworkBenchmarkOptions options,
                                                         std::function<void(std::string_view)> progress);

    /// One path test from the skip rule through the route set-up, the
    /// authentication and the phases; what it opens is registered with
    /// `resources`. Never throws.
    runtime::asio::awaitable<Outcome> performTest(NetworkBenchmarkPath path, NetworkBenchmarkOptions options,
                                                  std::shared_ptr<BenchmarkResources> resources,
                                                  NetworkBenchmarkDate startedAt, runtime::ContinuousInstant start,
                                                  std::function<void(std::string_view)> progress) const;

    /// The longest a test may take.
    static constexpr std::chrono::seconds runLimit{180};
    /// The bounds of the options a run accepts.
    static constexpr std::int64_t smallestBytesPerDirection = 65536;
    static constexpr std::int64_t largestBytesPerDirection = 33554432;
    static constexpr std::int64_t fewestPings = 3;
    static constexpr std::int64_t mostPings = 32;

    /// Makes `resources` the running test's; false, changing nothing, when
    /// the client is closed or another test runs.
    bool admit(std::shared_ptr<BenchmarkResources> resources);
    /// Ends the running test's turn.
    void release();
    bool isClosed() const;

    /// The host's test policy from its last snapshot, if any.
    std::optional<TransportTestPolicy> hostPolicy() const;
    void storeHostPolicy(TransportTestPolicy policy);

    /// A TLS 1.3 channel to `endpoint` that accepts only the link's host key
    /// and presents `identity`, ready within handshakeLimit (else timedOut).
    /// The connection is registered with `resources` first; closed resources
    /// make the start fail with PeerTLSError::closed. `recordAttempt`, when
    /// given, hears how the handshake ended before the channel is returned or
    /// the error thrown; a failed channel is closed.
    runtime::asio::awaitable<std::shared_ptr<PeerTLSConnection>> openPeerChannel(
        net::TransportEndpoint endpoint, PeerTLSIdentity identity, std::shared_ptr<BenchmarkResources> resources,
        PeerTLSConnection::PathFilter acceptsPath, BenchmarkAttemptRecorder recordAttempt) const;

    const NetworkBenchmarkLink& link() const { return link_; }
    const RendezvousTransport& transport() const { return transport_; }
    const NetworkBenchmarkClientClocks& clocks() const { return clocks_; }
    /// The client's continuous clock with its wall clock, as connections take them.
    HostAccessClock hostClock() const;

private:
    struct State {
        bool closed = false;
        std::shared_ptr<BenchmarkResources> current;
        std::optional<TransportTestPolicy> hostPolicy;
    };

    runtime::LockedState<State> state_;
    const NetworkBenchmarkLink link_;
    RendezvousTransport transport_;
    const NetworkBenchmarkClientClocks clocks_;
};

}  // namespace vantely
