/*
 * Watches the kernel for link, address and route changes and reports the machine's network path
 * whenever it differs from the last one reported. The constructor opens the subscription and
 * spawns a coroutine that owns it; each wake-up drains the socket and then rebuilds the path from
 * scratch. Events therefore say only that something may have changed, never what. Building a path
 * joins three separate kernel reads: links, default routes and interface addresses.
 */
#include "Platform/Net/PathMonitor.hpp"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "Platform/Net/Netlink.hpp"

namespace vantely::net {
namespace {

namespace asio = runtime::asio;

// Covers each input that currentNetworkPath reads; a change outside these groups would not wake
// the watcher.
constexpr std::uint32_t watchedGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

std::optional<std::uint32_t> integerAttribute(const std::map<std::uint16_t, ByteView>& found, std::uint16_t type) {
    auto value = found.find(type);
    // An attribute of the wrong size counts as absent, so callers fall back to their default.
    if (value == found.end() || value->second.size() != sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t integer = 0;
    std::memcpy(&integer, value->second.data(), sizeof integer);
    return integer;
}

/// One next hop of a default route: its interface and router, if any.
struct NextHop {
    unsigned interfaceIndex = 0;
    Bytes gateway;
};

/// A default route of the main table: its metric and next hops.
struct DefaultRoute {
    std::uint32_t metric = 0;
    std::vector<NextHop> nextHops;
};

// Empty when the route has no router or its address is neither 4 nor 16 bytes long. The bytes are
// copied because the views die with the netlink answer.
Bytes gatewayOf(const std::map<std::uint16_t, ByteView>& found) {
    auto gateway = found.find(RTA_GATEWAY);
    if (gateway == found.end() || (gateway->second.size() != 4 && gateway->second.size() != 16)) return {};
    return Bytes(gateway->second.begin(), gateway->second.end());
}

/// The next hops of RTA_MULTIPATH: rtnexthop records, each followed by its
/// own attributes (its router in RTA_GATEWAY).
std::vector<NextHop> multipathHops(ByteView hops) {
    std::vector<NextHop> found;
    while (hops.size() >= sizeof(rtnexthop)) {
        rtnexthop hop;
        std::memcpy(&hop, hops.data(), sizeof hop);
        // rtnh_len covers the record and its attributes: 8 bytes of record plus an 8-byte IPv4
        // gateway attribute give 16. A shorter or overlong value ends the walk and keeps the hops
        // found so far.
        if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > hops.size()) break;
        auto attributes = netlink::attributes(hops.subspan(0, hop.rtnh_len), sizeof(rtnexthop));
        if (hop.rtnh_ifindex > 0) found.push_back({static_cast<unsigned>(hop.rtnh_ifindex), gatewayOf(attributes)});
        hops = hops.subspan(std::min<std::size_t>(RTNH_ALIGN(hop.rtnh_len), hops.size()));
    }
    return found;
}

/// The main table's unicast default routes of both families, lowest metric
/// first (the kernel's order among equal metrics).
std::optional<std::vector<DefaultRoute>> defaultRoutes() {
    rtmsg request{};
    request.rtm_family = AF_UNSPEC;
    auto answer = netlink::requestWithHeader(RTM_GETROUTE, NLM_F_DUMP, request);
    if (!answer) return std::nullopt;
    std::vector<DefaultRoute> routes;
    for (const auto& message : *answer) {
        if (message.type != RTM_NEWROUTE || message.body.size() < sizeof(rtmsg)) continue;
        rtmsg route;
        std::memcpy(&route, message.body.data(), sizeof route);
        auto found = netlink::attributes(message.body, sizeof(rtmsg));
        // rtm_table is a single byte, so the 32-bit RTA_TABLE attribute takes precedence when
        // present.
        auto table = integerAttribute(found, RTA_TABLE).value_or(route.rtm_table);
        // A destination prefix of 0 bits matches every address, which is what makes a route a
        // default route.
        if (route.rtm_dst_len != 0 || route.rtm_type != RTN_UNICAST || table != RT_TABLE_MAIN) continue;
        // A route without RTA_PRIORITY gets metric 0 and so sorts ahead of those with a larger
        // one.
        DefaultRoute entry{integerAttribute(found, RTA_PRIORITY).value_or(0), {}};
        if (auto interface = integerAttribute(found, RTA_OIF))
            entry.nextHops.push_back({*interface, gatewayOf(found)});
        else if (auto hops = found.find(RTA_MULTIPATH); hops != found.end())
            entry.nextHops = multipathHops(hops->second);
        if (!entry.nextHops.empty()) routes.push_back(std::move(entry));
    }
    // currentNetworkPath relies on this order: the first route seen for an interface supplies its
    // metric, and gateways are listed as they come.
    std::stable_sort(routes.begin(), routes.end(),
                     [](const DefaultRoute& a, const DefaultRoute& b) { return a.metric < b.metric; });
    return routes;
}

std::string describe(const InterfaceAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(address.address.size() == 4 ? AF_INET : AF_INET6, address.address.data(), text, sizeof text);
    return address.interfaceName + " " + text;
}

/// Closes the subscription unless the watcher took it over, so a monitor
/// cancelled before it started leaks nothing.
struct Subscription {
    int fd;
    explicit Subscription(int descriptor) : fd(descriptor) {}
    Subscription(Subscription&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Subscription(const Subscription&) = delete;
    ~Subscription() {
        if (fd >= 0) ::close(fd);
    }
};

asio::awaitable<void> watch(Subscription subscription, PathMonitor::Handler handler) {
    auto executor = co_await asio::this_coro::executor;
    // Taking the descriptor out disarms the Subscription destructor; the stream descriptor now
    // closes it, and `fd` stays behind only as a plain copy for draining.
    int fd = std::exchange(subscription.fd, -1);
    asio::posix::stream_descriptor descriptor(executor, fd);
    std::optional<NetworkPath> reported;
    auto reportChange = [&] {
        auto path = currentNetworkPath();
        // A failed read leaves `reported` untouched, so the next event tries again. Since
        // `reported` starts empty, the first path that can be read is always handed over.
        if (!path || path == reported) return;
        reported = path;
        handler(*path);
    };
    // The subscription was opened before this first read, so a change that happens meanwhile is
    // waiting on the socket for the loop below.
    reportChange();
    // Reading (rather than waiting for readiness) tries the socket first, so
    // an event that arrived before the read was queued is not missed.
    std::array<std::uint8_t, 8192> event;
    for (;;) {
        boost::system::error_code error;
        co_await descriptor.async_read_some(asio::buffer(event), asio::redirect_error(asio::use_awaitable, error));
        // Draining comes before rereading: a burst of events costs one rebuild, and an event that
        // arrives during the rebuild stays queued and triggers another.
        if (!pathSubscriptionContinues(fd, error)) co_return;
        reportChange();
    }
}

}  // namespace

std::optional<NetworkPath> currentNetworkPath() {
    auto links = readNetworkLinks();
    auto routes = defaultRoutes();
    auto addresses = readInterfaceAddresses();
    if (!links || !routes || !addresses) return std::nullopt;

    NetworkPath path;
    // Interface index to the lowest metric of a default route through it.
    std::map<unsigned, std::uint32_t> metrics;
    for (const auto& route : *routes)
        for (const auto& hop : route.nextHops) {
            // emplace keeps an existing entry, and routes come lowest metric first: an interface
            // with routes at 100 and 600 stays at 100.
            metrics.emplace(hop.interfaceIndex, route.metric);
            if (!hop.gateway.empty()) path.gateways.push_back({hop.gateway, hop.interfaceIndex});
        }

    // Sorted by metric, then name. With eth0 at 100, wlan0 at 600 and docker0 without a default
    // route, the order is eth0, wlan0, docker0.
    std::vector<std::pair<std::pair<std::uint32_t, std::string>, PathInterface>> ranked;
    std::set<std::string> upNames;
    for (const auto& link : *links) {
        if (!link.up) continue;
        // Recorded before the loopback test, so loopback addresses still appear among the path's
        // addresses although the interface itself is left out.
        upNames.insert(link.name);
        if (link.kind == InterfaceKind::loopback) continue;
        auto metric = metrics.find(link.index);
        // Interfaces without a default route rank after every routed one.
        std::uint32_t rank = metric == metrics.end() ? UINT32_MAX : metric->second;
        ranked.push_back({{rank, link.name}, {link.name, link.kind, link.index, link.facts}});
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [rank, interface] : ranked) {
        if (rank.first != UINT32_MAX) path.satisfied = true;
        path.interfaces.push_back(interface);
    }
    for (const auto& address : *addresses)
        if (upNames.count(address.interfaceName)) path.addresses.push_back(describe(address));
    // Paths are compared as values, so a mere change in the system's listing order must not look
    // like a new path.
    std::sort(path.addresses.begin(), path.addresses.end());
    return path;
}

int openPathSubscription() { return netlink::openSubscription(watchedGroups); }

bool pathSubscriptionContinues(int fd, const boost::system::error_code& error) {
    // A full receive buffer means lost events, which is harmless here because the path is reread
    // whole. Other errors, including an aborted read, end the watch.
    if (error && error != asio::error::no_buffer_space) return false;
    return netlink::drainSubscription(fd);
}

PathMonitor::PathMonitor(const asio::any_io_executor& executor, Handler handler) {
    int fd = openPathSubscription();
    if (fd < 0) return;  // nothing to watch: the path is never reported
    // Ownership of the descriptor moves into the coroutine's argument, which closes it even if the
    // body never runs.
    task_ = runtime::spawn(executor, watch(Subscription(fd), std::move(handler)));
}

PathMonitor::~PathMonitor() { cancel(); }

void PathMonitor::cancel() { task_.cancel(); }

}  // namespace vantely::net
