#pragma once

// The link of a LAN host (ua) of the lab's UPnP router, approved over the
// host's own interfaces, and the router's gateway as discovery finds it.

#include <net/if.h>

#include "PortMappingNetwork/RouteSnapshotReader.hpp"
#include "UPnPProvider/IGDDiscovery.hpp"
#include "UPnPProvider/LinkApproval.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {

inline InternetAddress labAddress(const std::string& text) { return InternetAddress::parse(text).value(); }

/// ua's eth0 towards gw, with `local` as this host's address.
inline Router uaRouter(const std::string& routerAddress, const std::string& local, const std::string& name = "eth0") {
    return Router{labAddress(routerAddress),
                  NetworkInterface{name, if_nametoindex("eth0"), InterfaceKind::wiredEthernet}, labAddress(local)};
}

/// The link of `router`, approved over the namespace's own interfaces.
inline runtime::asio::awaitable<std::optional<ApprovedLink>> approved(Router router,
                                                                      runtime::asio::any_io_executor executor) {
    auto readers = LinkReaders::system(RouteSnapshotReader(executor, runtime::Clock::continuous()));
    auto approving = LinkApproval::approve(std::move(router), std::move(readers));
    co_return co_await std::move(approving);
}

/// ua's link to the lab router, approved on `loop` (inside ua).
inline ApprovedLink uaLink(PeerThread& loop) {
    return *awaitOn(loop.executor(),
                    approved(uaRouter(NetLab::upnpRouterAddress, NetLab::upnpAddressOfA), loop.executor()));
}

}  // namespace vantely::testing
