/*
 * Builds snapshots of the host's routing state and streams a fresh one after path changes have
 * settled. current() reads the path, then asks a route for each gateway and for one probe address
 * per family, passing each blocking call through onQueue(), which puts it on the strand under a
 * time limit. updates() ties a path monitor to a Follower, whose settle tasks call current() and
 * yield into a stream that the consumer drains with next(). Stopping ends the monitor, the pending
 * task and the stream, in that order.
 */
#include "PortMappingNetwork/RouteSnapshotReader.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Net/PathMonitor.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "PortMappingNetwork/RouteQuery.hpp"
#include "PortMappingNetwork/SystemInterfaces.hpp"

namespace vantely {

namespace asio = runtime::asio;

const InternetAddress RouteSnapshotReader::ipv4EgressProbe{192, 0, 2, 1};
// The 32-bit group moves to the top of the 128 bits and the 1 stays at the bottom, which gives
// 2001:db8::1.
const InternetAddress RouteSnapshotReader::ipv6EgressProbe{UInt128{0x20010db8} << 96 | 1};

namespace {

/// Runs `work` on the queue and waits for it at most the route time-out;
/// nothing on time-out or when the waiting task is cancelled.
template <class Work>
asio::awaitable<std::optional<std::invoke_result_t<Work&>>> onQueue(
    const asio::strand<asio::any_io_executor>& queue, const runtime::Clock& clock, Work work) {
    using Value = std::invoke_result_t<Work&>;
    auto token = co_await runtime::currentCancellation();
    // A caller already cancelled queues no work, so the remaining queries of a cancelled snapshot
    // return at once.
    if (token.isCancelled()) co_return std::nullopt;
    auto task = runtime::spawn(queue, [work = std::move(work)]() -> asio::awaitable<Value> { co_return work(); });
    try {
        auto timed = runtime::withTimeout(clock, RouteSnapshotReader::routeTimeout, task.value());
        co_return co_await std::move(timed);
    } catch (const runtime::TaskCancelled&) {
        // Cancellation becomes an empty result here, just like a time-out. A caller that must tell
        // them apart has to check for cancellation itself, as current() does.
        co_return std::nullopt;
    }
}

asio::awaitable<RouteAnswer> route(const asio::strand<asio::any_io_executor>& queue, const runtime::Clock& clock,
                                   SocketAddress destination) {
    // The destination is captured by value, so the queued work does not depend on this coroutine's
    // frame.
    auto answer = co_await onQueue(queue, clock, [destination] { return askRoute(destination); });
    co_return answer.value_or(RouteAnswer{RouteAnswer::Unknown{}});
}

Egress egressOf(const RouteAnswer& answer) {
    if (const auto* found = std::get_if<RouteAnswer::Route>(&answer.value)) return {Egress::Interface{found->interface}};
    if (std::holds_alternative<RouteAnswer::NoRoute>(answer.value)) return {Egress::NoRoute{}};
    return {Egress::Unknown{}};
}

}  // namespace

// Copies of a strand share one queue, so a copied reader, such as the one in a Follower, still
// runs its queries in turn with the original's.
RouteSnapshotReader::RouteSnapshotReader(const asio::any_io_executor& executor, runtime::Clock clock)
    : queue_(asio::make_strand(executor)), clock_(std::move(clock)) {}

asio::awaitable<RouteSnapshot> RouteSnapshotReader::current() const {
    auto path = co_await onQueue(queue_, clock_, [] { return net::currentNetworkPath(); });
    // onQueue() hides cancellation as an empty path; without this check a cancelled caller would
    // receive an unsatisfied snapshot as if the network were down.
    co_await runtime::throwIfCancelled();
    // A path the kernel would not tell is no usable path.
    if (!path || !*path) co_return RouteSnapshot(PathStatus::unsatisfied, {}, {}, {});
    auto status = (*path)->satisfied ? PathStatus::satisfied : PathStatus::unsatisfied;
    std::vector<NetworkInterface> interfaces;
    for (const auto& entry : (*path)->interfaces)
        if (auto interface = networkInterface(entry)) interfaces.push_back(std::move(*interface));
    // An unsatisfied path still reports its interfaces, but no route is asked and the egress map
    // stays empty.
    if (status != PathStatus::satisfied) co_return RouteSnapshot(status, interfaces, {}, {});

    std::vector<Router> routers;
    for (const auto& gateway : (*path)->gateways) {
        auto address = gateway.address.size() == 4 ? InternetAddress::fromIPv4Bytes(gateway.address)
                                                   : InternetAddress::fromIPv6Bytes(gateway.address);
        if (!address) continue;
        // A link-local router means nothing without its link as the scope.
        auto destination = socketAddress(*address, routerPort, NWInterface{{}, gateway.interfaceIndex});
        auto answer = co_await route(queue_, clock_, destination);
        // A gateway answered by NoRoute or Unknown is left out. The interface stored is the one
        // the route query found, not the one the gateway entry named.
        if (const auto* found = std::get_if<RouteAnswer::Route>(&answer.value))
            routers.push_back({*address, found->interface, found->localAddress});
    }
    std::map<AddressFamily, Egress> egress;
    // Both families get an entry whatever the answer, so a satisfied snapshot says NoRoute or
    // Unknown explicitly instead of lacking the key.
    for (const auto& [family, probe] :
         {std::pair{AddressFamily::ipv4, ipv4EgressProbe}, std::pair{AddressFamily::ipv6, ipv6EgressProbe}}) {
        auto answer = co_await route(queue_, clock_, socketAddress(probe, egressProbePort, std::nullopt));
        egress.emplace(family, egressOf(answer));
    }
    // Cancellation during the queries above shows up as Unknown answers or missing routers, so
    // such a snapshot is thrown away here.
    co_await runtime::throwIfCancelled();
    co_return RouteSnapshot(status, interfaces, routers, std::move(egress));
}

asio::awaitable<std::optional<NWInterface>> RouteSnapshotReader::systemInterface(
    const NetworkInterface& interface) const {
    auto link = co_await onQueue(queue_, clock_, [index = interface.index] { return net::readNetworkLink(index); });
    // The kernel can give an index to another link later. If index 4 was eth0 and now belongs to
    // wlan0, the name differs and the result is empty.
    if (!link || !*link || (*link)->name != interface.name) co_return std::nullopt;
    co_return NWInterface{(*link)->name, (*link)->index};
}

// The follower of one stream of updates: the path monitor, at most one
// pending settle task, and the stream. Shared with the monitor's handler and
// the settle tasks, so none of them outlives what it uses.
struct SettledRouteUpdates::Follower {
    Follower(RouteSnapshotReader routeReader, runtime::Clock settleClock, runtime::Clock::duration settleFor,
             asio::any_io_executor settleExecutor)
        : reader(std::move(routeReader)),
          clock(std::move(settleClock)),
          settle(settleFor),
          executor(std::move(settleExecutor)) {}

    RouteSnapshotReader reader;
    runtime::Clock clock;
    runtime::Clock::duration settle;
    asio::any_io_executor executor;
    runtime::AsyncStream<RouteSnapshot> stream;

    std::mutex mutex;
    std::unique_ptr<net::PathMonitor> monitor;
    runtime::Task<void> pending;
    bool stopped = false;

    /// Every report of the path starts the settle wait afresh.
    void pathChanged() {
        std::lock_guard lock(mutex);
        if (stopped) return;
        // Cancelling the earlier wait merges a burst: with a settle of 500 ms, reports at 0, 200
        // and 400 ms lead to one read, starting at about 900 ms.
        pending.cancel();
        pending = runtime::spawn(executor, settleThenRead(reader, clock, settle, stream));
    }

    // Static, with parameters taken by value, so the coroutine frame owns what it uses and reads
    // no Follower field without the mutex.
    static asio::awaitable<void> settleThenRead(RouteSnapshotReader reader, runtime::Clock clock,
                                                runtime::Clock::duration settle,
                                                runtime::AsyncStream<RouteSnapshot> stream) {
        auto sleep = clock.sleep(settle);
        co_await std::move(sleep);
        auto read = reader.current();
        // current() throws when this task has been cancelled, so a read overtaken by a newer
        // report leaves before the yield.
        auto snapshot = co_await std::move(read);
        stream.yield(std::move(snapshot));
    }

    void stop() {
        std::unique_ptr<net::PathMonitor> ending;
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            // Set under the same mutex that pathChanged() takes, so a report arriving later cannot
            // start a new settle task.
            stopped = true;
            pending.cancel();
            ending = std::move(monitor);
        }
        // Destroyed after the lock is released: a handler inside pathChanged() needs that mutex,
        // and a monitor that waited for it while the lock was held would deadlock.
        ending.reset();
        stream.finish();
    }
};

std::unique_ptr<SettledRouteUpdates> RouteSnapshotReader::updates(runtime::Clock::duration settle) const {
    auto follower = std::make_shared<SettledRouteUpdates::Follower>(*this, clock_, settle, queue_.get_inner_executor());
    // The follower owns the monitor and the monitor owns this handler, so a shared pointer here
    // would form a cycle and keep them alive until stop() is called.
    std::weak_ptr<SettledRouteUpdates::Follower> weak = follower;
    auto monitor = std::make_unique<net::PathMonitor>(follower->executor, [weak](const net::NetworkPath&) {
        if (auto alive = weak.lock()) alive->pathChanged();
    });
    {
        // The handler may already run before the monitor is stored; pathChanged() does not use
        // this field, so an early report is handled normally.
        std::lock_guard lock(follower->mutex);
        follower->monitor = std::move(monitor);
    }
    return std::make_unique<SettledRouteUpdates>(std::move(follower));
}

SettledRouteUpdates::SettledRouteUpdates(std::shared_ptr<Follower> follower) : follower_(std::move(follower)) {}

SettledRouteUpdates::~SettledRouteUpdates() { stop(); }

asio::awaitable<std::optional<RouteSnapshot>> SettledRouteUpdates::next() const { return follower_->stream.next(); }

void SettledRouteUpdates::stop() { follower_->stop(); }

}  // namespace vantely
