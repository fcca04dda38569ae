#include "VantelyAccessClient/Transport/TraversalDatagramIO.hpp"

namespace vantely {

TraversalDatagramIO TraversalDatagramIO::over(std::shared_ptr<TraversalDatagramSocket> socket) {
    return {
        socket->port(),
        socket->incoming(),
        [socket](ByteView bytes, const TraversalEndpoint& destination) { socket->send(bytes, destination); },
        [socket] { socket->close(); },
        [socket] { socket->networkChanged(); },
        [socket] { return socket->statistics(); },
        [socket](const TraversalEndpoint& destination) { return socket->routeKind(destination); },
        [socket](const TraversalEndpoint& destination) { return socket->networkEndpoint(destination); },
    };
}

}  // namespace vantely
