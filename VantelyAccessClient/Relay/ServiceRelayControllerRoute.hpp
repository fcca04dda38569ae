#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSnapshot.hpp"
#include "VantelyAccessClient/Routes/RelayControllerRoute.hpp"

// The controller's relay route over the service: one signed connect, the
// allocation checked against what was asked, the relay joined, an adaptive
// tunnel in the controller role over it, and a one-shot loopback listener
// bridged to the tunnel's byte stream. With carrier version 1 the tunnel
// survives the relay socket's loss through a re-attachment and, when the user
// allows direct TCP and a TLS identity is given, keeps searching for a direct
// TCP carrier.
//
// Failures: PeerTLSError::closed once closed (also a second start, or one
// after closeCarriage); PeerTLSError::timedOut when no allocation came within
// 20 s (RelayChannelTimings::allocationLimit; the route has closed itself
// then, whatever arrives later);
// PairingError::invalidProof for a reply that is no allocation or breaks a
// rule of checkRelayAllocation; the signer's, the rendezvous exchange's, the
// relay socket's, the tunnel's and the listener's own errors unchanged.
// A failed or cancelled start closes the carriage only when asked to, and
// the whole route otherwise. Closing withdraws the session once, and only
// when a connect was sent; destroying the route closes it.

namespace vantely {

struct ServiceRelayRouteOptions {
    /// Where the route's tasks, relay sockets, tunnel and bridge run; the
    /// traversal executor when empty.
    runtime::asio::any_io_executor executor{};
    /// Times the allocation's limit, the sockets, the tunnel and the bridge.
    runtime::Clock clock = runtime::Clock::continuous();
    /// Whole seconds since 1970: issuedAt and the allocation's checks; the system clock when empty.
    std::function<std::int64_t()> wallSeconds;
    /// The host a "wss" relay URL must name; the built-in service host when empty.
    std::string serviceHostName{};
};

class ServiceRelayControllerRoute final : public RelayControllerRoute {
public:
    /// A route for `request`, nothing sent yet. An empty policy is the
    /// system's, an empty budget the process's shared one, an empty session
    /// identifier a fresh one. The request's `now` (when the plan was made)
    /// is not used: every request reads the options' wall clock when it is signed.
    static std::shared_ptr<ServiceRelayControllerRoute> create(RelayControllerRouteRequest request,
                                                               ServiceRelayRouteOptions options = {});
    /// Routes made by create() with `options`: what route racing is given.
    static Factory factory(ServiceRelayRouteOptions options = {});

    /// Closes.
    ~ServiceRelayControllerRoute() override;
    ServiceRelayControllerRoute(const ServiceRelayControllerRoute&) = delete;
    ServiceRelayControllerRoute& operator=(const ServiceRelayControllerRoute&) = delete;

    /// The first call sends the connect; later and concurrent calls wait for
    /// that one request. A caller's cancellation ends its own wait only.
    runtime::asio::awaitable<RelayAllocation> allocation() override;
    runtime::asio::awaitable<net::HostPortEndpoint> start(bool carriageOnlyOnFailure) override;
    /// Keeps the allocation and the cancel still owed on close. Any thread.
    void closeCarriage() override;
    /// Any thread; only the first call does anything.
    void close() override;
    std::optional<PeerCarriagePath> observeCarriagePath(CarriagePathObserver observer) override;

    /// The tunnel's session as a benchmark sees it; none before the tunnel
    /// exists or after the carriage closed.
    runtime::asio::awaitable<std::optional<NetworkBenchmarkSnapshot>> benchmarkSnapshot();

    /// This route's relay session.
    UUID sessionID() const;

    /// What the route's tasks share with it; defined in the private header.
    struct Core;

private:
    explicit ServiceRelayControllerRoute(std::shared_ptr<Core> core);

    std::shared_ptr<Core> core_;
};

}  // namespace vantely
