/*
 * Builds the rendezvous parts and wraps them as a POST route and a socket route for the server to
 * mount. One presence registry is created here and given to both the exchange and the control
 * channel, which is how a connect over HTTP finds the control socket of a present host. The route
 * handlers capture shared pointers to these parts, not the service itself.
 */
#include "AccessService/Rendezvous/RendezvousService.hpp"

#include "AccessService/Rendezvous/HostControlChannel.hpp"
#include "AccessService/Rendezvous/RendezvousExchange.hpp"
#include "VantelyAccessProtocol/ServiceSubprotocols.hpp"

namespace vantely::service {
namespace {

// The handlers hold their component for as long as each call runs.
asio::awaitable<ServiceResponse> serviceExchange(std::shared_ptr<RendezvousExchange> exchange,
                                                 ServiceRequest request) {
    // handle() is a member coroutine whose frame holds only a plain pointer to the exchange, so
    // the shared pointer in this frame keeps it alive across suspensions.
    auto handling = exchange->handle(std::move(request));
    ServiceResponse response = co_await std::move(handling);
    co_return response;
}

asio::awaitable<void> serviceControl(std::shared_ptr<HostControlChannel> channel,
                                     std::shared_ptr<ServiceSocket> socket, std::uint32_t index) {
    auto serving = channel->serve(std::move(socket), index);
    co_await std::move(serving);
}

}  // namespace

RendezvousService::RendezvousService(ServiceDirectory directory, RelaySessions relaySessions, ServiceClock clock,
                                     RendezvousLimits limits) {
    auto registry = std::make_shared<HostPresenceRegistry>();
    auto issuer = std::make_shared<RelayAllocationIssuer>(std::move(relaySessions), limits);
    exchange_ = std::make_shared<RendezvousExchange>(directory, clock, limits, registry, std::move(issuer));
    // Directory and clock are moved only here, after the exchange has been given its copies; the
    // registry likewise goes to its last user.
    channel_ = std::make_shared<HostControlChannel>(std::move(directory), std::move(clock), limits, std::move(registry));
}

RendezvousService::~RendezvousService() = default;

PostRoute RendezvousService::rendezvousRoute() const {
    return PostRoute{std::string(rendezvousPath), RendezvousRequest::maximumMessageBytes,
                     [exchange = exchange_](ServiceRequest request) { return serviceExchange(exchange, std::move(request)); }};
}

SocketRoute RendezvousService::controlRoute() const {
    return SocketRoute{std::string(controlPathPrefix), static_cast<std::uint32_t>(AccessRoute::shardCount),
                       std::string(service_subprotocol::control),
                       [channel = channel_](std::shared_ptr<ServiceSocket> socket, std::uint32_t index) {
                           return serviceControl(channel, std::move(socket), index);
                       }};
}

}  // namespace vantely::service
