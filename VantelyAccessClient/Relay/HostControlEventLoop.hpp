#pragma once

#include "VantelyAccessClient/Relay/HostControlConnectionPrivate.hpp"
#include "VantelyAccessClient/Relay/HostControlPresence.hpp"

// The control connection's one consumer of its events: the service's
// messages, the liveness ticks and the presence, handled one at a time, so
// the presence state needs no lock.

namespace vantely {

class HostControlEventLoop {
public:
    /// The service's silence counts from `began`, the start of the run.
    HostControlEventLoop(HostControlConnection::Private& connection, HostControlConnection::OnOffer onOffer,
                         runtime::ContinuousInstant began);

    /// Until the connection closes or an event is refused.
    runtime::asio::awaitable<void> run();

private:
    runtime::asio::awaitable<void> handle(host_control_events::Event event);
    runtime::asio::awaitable<void> handleWire(HostControlEvent event);
    /// The liveness check at a tick, then the ping.
    runtime::asio::awaitable<void> tick();
    HostControlPresence::Environment presenceEnvironment();

    HostControlConnection::Private& connection_;
    HostControlConnection::OnOffer onOffer_;
    /// When the service was last heard from.
    runtime::ContinuousInstant lastActivity_;
    HostControlPresence presence_;
};

}  // namespace vantely
