/*
 * Brings up accounting, listener and relay standby in that order; when the listener's start
 * throws, the standby is never started and the connectivity record stays until the scope is
 * closed.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerCompanions.hpp"

namespace vantely {

runtime::asio::awaitable<void> ListenerCompanions::start(
    ListenerCompanions companions, std::function<runtime::asio::awaitable<void>()> startListener) {
    companions.connectivity->start();
    auto listening = startListener();
    co_await std::move(listening);
    auto standing = companions.relay->start();
    co_await std::move(standing);
}

void ListenerCompanions::close() const {
    connectivity->close();
    relay->close();
}

}  // namespace vantely
