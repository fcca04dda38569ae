#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "PortMappingCore/RouteSnapshot.hpp"
#include "PortMappingNetwork/NWInterface.hpp"

// Settled views of this host's routing state for the port-mapping engine: the
// path (rtnetlink), its default routers with the interface and local address
// used towards each, and the interface Internet traffic of each family leaves
// by. Routes are learnt from UDP sockets that connect but never send.

namespace vantely {

class SettledRouteUpdates;

class RouteSnapshotReader {
public:
    /// The longest a route query waits for its answer.
    static constexpr std::chrono::seconds routeTimeout{2};
    /// Where Internet traffic of each family is looked for: documentation
    /// addresses (RFC 5737, RFC 3849), port 9.
    static const InternetAddress ipv4EgressProbe;
    static const InternetAddress ipv6EgressProbe;
    static constexpr std::uint16_t egressProbePort = 9;
    /// The PCP and NAT-PMP server port, the one a router's query names.
    static constexpr std::uint16_t routerPort = 5351;

    /// Route queries run one at a time on a strand over `executor`, and on
    /// its threads, so in their network namespace; `clock` times them out and
    /// settles updates.
    RouteSnapshotReader(const runtime::asio::any_io_executor& executor, runtime::Clock clock);

    /// One snapshot read now. Throws TaskCancelled only, when the calling
    /// task is cancelled (its remaining queries then answer at once).
    runtime::asio::awaitable<RouteSnapshot> current() const;

    /// A snapshot one `settle` after the path's first report and after the
    /// last change of every burst, until the updates are destroyed.
    std::unique_ptr<SettledRouteUpdates> updates(runtime::Clock::duration settle) const;

    /// The system's handle of an interface that has the same index and name
    /// now; nothing otherwise. Never throws.
    runtime::asio::awaitable<std::optional<NWInterface>> systemInterface(const NetworkInterface& interface) const;

private:
    runtime::asio::strand<runtime::asio::any_io_executor> queue_;
    runtime::Clock clock_;
};

/// A stream of settled snapshots; destroying it (or stop()) ends the stream
/// and the work behind it.
class SettledRouteUpdates {
public:
    struct Follower;

    explicit SettledRouteUpdates(std::shared_ptr<Follower> follower);
    ~SettledRouteUpdates();
    SettledRouteUpdates(const SettledRouteUpdates&) = delete;
    SettledRouteUpdates& operator=(const SettledRouteUpdates&) = delete;

    /// The next settled snapshot; nothing once stopped. One consumer at a time.
    runtime::asio::awaitable<std::optional<RouteSnapshot>> next() const;
    /// Any thread; idempotent.
    void stop();

private:
    std::shared_ptr<Follower> follower_;
};

}  // namespace vantely
