/*
 * Provides the parts of a connect plan that do not depend on the identity type: endpoint sources
 * for its dials, the lookup of the relay's direct offer and the stream wrapped round the race. The
 * relay dial and the offer lookup share one relay route, which their coroutines keep alive while
 * they wait.
 */
#include "VantelyAccessClient/Routes/InternetConnectPlan.hpp"

namespace vantely::internet_plan {

using runtime::asio::awaitable;

bool acceptsEveryPath(const net::TransportPath&) { return true; }

namespace {

awaitable<net::TransportEndpoint> dialled(net::TransportEndpoint endpoint) { co_return endpoint; }

}  // namespace

// Each call passes a fresh copy into the coroutine's frame, so the function can be called
// repeatedly and the awaitable does not depend on the closure.
std::function<awaitable<net::TransportEndpoint>()> fixedEndpoint(net::TransportEndpoint endpoint) {
    return [endpoint = std::move(endpoint)] { return dialled(endpoint); };
}

awaitable<net::TransportEndpoint> relayEndpoint(std::shared_ptr<RelayControllerRoute> relay) {
    auto token = co_await runtime::currentCancellation();
    // Held in a local so that the registration lasts while the start is awaited.
    auto closing = token.onCancel([relay] { relay->closeCarriage(); });
    auto starting = relay->start(true);
    net::HostPortEndpoint endpoint = co_await std::move(starting);
    co_return net::TransportEndpoint(std::move(endpoint));
}

// Validation runs only after the allocation has arrived, and errors from either step reach the
// caller.
awaitable<DirectRouteResolution> resolveOffer(std::shared_ptr<RelayControllerRoute> relay,
                                              DirectRouteResolver resolver) {
    auto allocating = relay->allocation();
    RelayAllocation allocation = co_await std::move(allocating);
    co_return resolver.validate(allocation);
}

namespace {

// The stream is taken by value so that its callbacks outlive the suspension.
awaitable<std::optional<Bytes>> receiveFrom(GatewayByteStream stream, std::size_t maximumLength) {
    auto receiving = stream.receiveChunk(maximumLength);
    std::optional<Bytes> bytes = co_await std::move(receiving);
    co_return bytes;
}

awaitable<void> sendTo(GatewayByteStream stream, Bytes bytes, GatewayWritePermit permit) {
    auto sending = stream.sendChunk(std::move(bytes), std::move(permit));
    co_await std::move(sending);
}

}  // namespace

GatewayByteStream observedStream(GatewayByteStream race, std::shared_ptr<GatewayPathObservation> observation) {
    GatewayByteStream stream;
    stream.receive = [race](std::size_t maximumLength) { return receiveFrom(race, maximumLength); };
    stream.send = [race](Bytes bytes, GatewayWritePermit permit) {
        return sendTo(race, std::move(bytes), std::move(permit));
    };
    stream.close = [race, observation] { observation->close(race); };
    // Copied as it is, so an empty callback stays empty and can still be tested for.
    stream.setAuthorizationDeadline = race.setAuthorizationDeadline;
    stream.connectionPath = [race, observation] { return observation->connectionPath(race); };
    stream.transportSnapshot = race.transportSnapshot;
    return stream;
}

}  // namespace vantely::internet_plan
