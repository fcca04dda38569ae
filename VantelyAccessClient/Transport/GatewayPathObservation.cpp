/*
 * Translates the winning route into a connection path and holds the latest one under a lock until
 * closed. Closing is final: later recordings are ignored and readers get nothing. A route borrowed
 * from the underlying stream is returned but not stored.
 */
#include "VantelyAccessClient/Transport/GatewayPathObservation.hpp"

#include <arpa/inet.h>

namespace vantely {

namespace {

using Kind = GatewayConnectionPath::Kind;

bool isNumericIPv4(const std::string& address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

// Merges the lambdas into one overload set for std::visit. With no catch-all among them, an
// alternative that none accepts fails to compile.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace

GatewayConnectionPath GatewayPathObservation::pathOf(const InternetRouteSelection& selection) {
    using Selection = InternetRouteSelection;
    return std::visit(
        Overloaded{
            [](const Selection::DirectTCP& tcp) { return GatewayConnectionPath{Kind::directTCP, tcp.route}; },
            [](const Selection::DirectInternet&) { return GatewayConnectionPath{Kind::mappedTCP, std::nullopt}; },
            [](const Selection::DirectUDP& udp) {
                return GatewayConnectionPath{isNumericIPv4(udp.address) ? Kind::udp4 : Kind::udp6, udp.route};
            },
            [](const Selection::LocalNetwork&) { return GatewayConnectionPath{Kind::localTCP, std::nullopt}; },
            [](const Selection::Relay&) { return GatewayConnectionPath{Kind::relay, std::nullopt}; },
        },
        selection.value);
}

void GatewayPathObservation::record(const InternetRouteSelection& selection) {
    GatewayConnectionPath path = pathOf(selection);
    state_.withLock([&](State& state) {
        // A race may report its winner after the close; this check keeps the path from
        // reappearing.
        if (!state.closed) state.path = path;
    });
}

void GatewayPathObservation::close(const GatewayByteStream& underlying) {
    state_.withLock([](State& state) {
        state.closed = true;
        state.path.reset();
    });
    underlying.close();
}

std::optional<GatewayConnectionPath> GatewayPathObservation::connectionPath(const GatewayByteStream& underlying) const {
    auto path = state_.withLock([](const State& state) { return state.path; });
    if (!path || !GatewayConnectionPath::isTCP(path->kind) || path->route) return path;
    // The callable may be unset, and calling an empty std::function would throw.
    auto current = underlying.connectionPath ? underlying.connectionPath() : std::nullopt;
    // The recorded kind is kept and only the route is borrowed: mappedTCP over a stream reporting
    // directTCP stays mappedTCP.
    return GatewayConnectionPath{path->kind, current ? current->route : std::nullopt};
}

}  // namespace vantely
