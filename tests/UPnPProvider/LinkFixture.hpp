#pragma once

#include <optional>
#include <string>

#include "UPnPProvider/LinkApproval.hpp"
#include "tests/support/Await.hpp"

// Links approved over readers that report what a test says, not this host's.

namespace vantely::testing {

inline InternetAddress address(const std::string& text) { return InternetAddress::parse(text).value(); }

inline AddressPrefix prefix(const std::string& network, int length) {
    return AddressPrefix::withLength(address(network), length).value();
}

/// Readers that find `found` on every interface (nothing when absent) and
/// the interface itself unless `listed` is false.
inline LinkReaders fixedReaders(std::optional<AddressPrefix> found, bool listed = true) {
    return LinkReaders{
        [found](const InternetAddress&, const NetworkInterface&) { return found; },
        [listed](const NetworkInterface& interface) -> runtime::asio::awaitable<std::optional<NWInterface>> {
            if (!listed) co_return std::nullopt;
            co_return NWInterface{interface.name, interface.index};
        },
    };
}

inline Router router(const std::string& routerAddress, const std::string& localAddress,
                     InterfaceKind kind = InterfaceKind::wifi) {
    return Router{address(routerAddress), NetworkInterface{"wlan0", 3, kind}, address(localAddress)};
}

/// The approval run as a task on `executor`, which the readers may use too.
inline ApprovedLink approveOn(const runtime::asio::any_io_executor& executor, const Router& router,
                              LinkReaders readers) {
    // A future needs a default value, which no link has.
    auto approved = [](Router candidate, LinkReaders with) -> runtime::asio::awaitable<std::optional<ApprovedLink>> {
        auto approving = LinkApproval::approve(std::move(candidate), std::move(with));
        co_return co_await std::move(approving);
    };
    return *awaitOn(executor, approved(router, std::move(readers)));
}

/// The approval over readers that need no event loop of their own.
inline ApprovedLink approve(const Router& router, LinkReaders readers) {
    PeerThread loop;
    return approveOn(loop.executor(), router, std::move(readers));
}

/// 192.168.1.20 on wlan0 (index 3), 192.168.1.0/24, router 192.168.1.1.
inline ApprovedLink homeLink() {
    return approve(router("192.168.1.1", "192.168.1.20"), fixedReaders(prefix("192.168.1.0", 24)));
}

}  // namespace vantely::testing
