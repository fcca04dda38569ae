/*
 * Starts a client's event fan-out and its run on construction, and stops the client on
 * destruction. The running task holds the client but not the session, so it cannot keep the
 * session alive.
 */
#include "PortMappingProviders/PCPClientSession.hpp"

#include <utility>

namespace vantely {

// client_ has to stay declared first, because the other two members are built from it.
PCPClientSession::PCPClientSession(std::shared_ptr<PCPRouterClient> client, NWInterface interface, bool checked,
                                   const runtime::asio::any_io_executor& executor)
    : client_(std::move(client)),
      events_(MappingEventRouter::make(client_->events(), executor)),
      runner_(runtime::spawn(executor, run(client_, std::move(interface), checked))) {}

PCPClientSession::~PCPClientSession() { client_->stop(); }

runtime::asio::awaitable<void> PCPClientSession::run(std::shared_ptr<PCPRouterClient> client, NWInterface interface,
                                                     bool checked) {
    try {
        if (checked) {
            auto running = client->run(std::move(interface));
            co_await std::move(running);
        } else {
            auto running = client->runPinnedTo(std::move(interface));
            co_await std::move(running);
        }
    } catch (...) {
        // The client's state tells its users: requests refused, events ended.
    }
}

}  // namespace vantely
