#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkLink.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkOptions.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkResult.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkHostEvent.hpp"
#include "VantelyAccessClient/Records/NetworkBenchmarkPath.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"

namespace vantely {

/// An open benchmark host as the benchmark model drives it.
class NetworkBenchmarkHostEnd {
public:
    virtual ~NetworkBenchmarkHostEnd() = default;
    /// The host's link while it is open and unexpired; throws
    /// NetworkBenchmarkFailure (expired) otherwise.
    virtual NetworkBenchmarkLink currentLink() const = 0;
    /// Closes the host and reports `stopped`; a second stop does nothing.
    virtual void stop() = 0;
};

/// A benchmark client as the benchmark model drives it.
class NetworkBenchmarkClientEnd {
public:
    virtual ~NetworkBenchmarkClientEnd() = default;
    /// Tests one path; never throws a test's failure, which the result holds.
    /// `stage` may be called on any thread.
    virtual runtime::asio::awaitable<NetworkBenchmarkResult> run(NetworkBenchmarkPath path,
                                                                 NetworkBenchmarkOptions options,
                                                                 std::function<void(std::string_view)> stage) = 0;
    /// Ends the test in progress and every later one; idempotent, any thread.
    virtual void close() = 0;
};

/// Where the benchmark model gets its hosts, clients and test policy; tests
/// script them, the program takes live().
struct NetworkBenchmarkEnds {
    using HostEvent = std::function<void(NetworkBenchmarkHostEvent)>;

    /// Opens a host at the service `serviceURL`; `event` is called on any
    /// thread for as long as the host lives. Throws when opening fails.
    std::function<runtime::asio::awaitable<std::shared_ptr<NetworkBenchmarkHostEnd>>(
        URL serviceURL, TransportTestPolicy policy, HostEvent event)>
        openHost;
    /// A client for `link` at the service `serviceURL`; throws when the URL
    /// is not acceptable.
    std::function<std::shared_ptr<NetworkBenchmarkClientEnd>(NetworkBenchmarkLink link, const URL& serviceURL,
                                                             TransportTestPolicy policy)>
        makeClient;
    /// The user's stored transport test policy; may throw (the default
    /// policy takes its place).
    std::function<TransportTestPolicy()> loadPolicy;

    /// The real host and client on `clock` and the wall clock `wallSeconds`,
    /// and the policy stored in the user's settings.
    static NetworkBenchmarkEnds live(runtime::Clock clock, std::function<std::int64_t()> wallSeconds);
};

}  // namespace vantely
