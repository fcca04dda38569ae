#pragma once

#include <functional>
#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerConnectivityScope.hpp"

namespace vantely {

/// The two parts that run beside every made host listener: its connection
/// accounting and its relay standby. They start around the listener (the
/// record first, so the listener's first connection is counted; the standby
/// last, once there is a port for its tunnels) and go before it.
struct ListenerCompanions {
    std::shared_ptr<ListenerConnectivityScope> connectivity;
    std::shared_ptr<RelayHostScope> relay;

    /// Registers the listener's record, awaits `startListener`, then starts
    /// the relay standby (which closes itself when it fails or its caller is
    /// cancelled). Either start's error passes on.
    static runtime::asio::awaitable<void> start(ListenerCompanions companions,
                                                std::function<runtime::asio::awaitable<void>()> startListener);
    /// Closes the connectivity scope, then the relay standby; any number of times.
    void close() const;
};

}  // namespace vantely
