/*
 * Wraps a datagram socket in a set of callables for a traversal session. Each closure shares
 * ownership of the socket, which therefore lives as long as a copy of one remains.
 */
#include "VantelyAccessClient/Transport/TraversalDatagramIO.hpp"

namespace vantely {

TraversalDatagramIO TraversalDatagramIO::over(std::shared_ptr<TraversalDatagramSocket> socket) {
    // The values follow the member order of the struct. `close` and `networkChanged` have the same
    // type, so swapping them would still compile.
    return {
        socket->port(),
        [socket] { return socket->nextBatch(); },
        [socket](ByteView bytes, const TraversalEndpoint& destination) { socket->send(bytes, destination); },
        [socket] { socket->close(); },
        [socket] { socket->networkChanged(); },
        [socket] { return socket->statistics(); },
        [socket](const TraversalEndpoint& destination) { return socket->routeKind(destination); },
        [socket](const TraversalEndpoint& destination) { return socket->networkEndpoint(destination); },
        [socket](std::span<const ByteView> datagrams, const TraversalEndpoint& destination) {
            socket->sendBatch(datagrams, destination);
        },
    };
}

TraversalDatagramIO TraversalDatagramIO::open(bool loopbackOnly, int bufferSize) {
    // nextBatch() reads the batch stream, which the socket fills only with this delivery.
    return over(TraversalDatagramSocket::open(loopbackOnly, bufferSize, TraversalDatagramSocket::systemDependencies(),
                                              TraversalDatagramSocket::Delivery::batches));
}

void TraversalDatagramIO::sendAll(std::span<const ByteView> datagrams, const TraversalEndpoint& destination) const {
    // An empty std::function would throw when called, hence the test.
    if (sendBatch) return sendBatch(datagrams, destination);
    for (ByteView datagram : datagrams) send(datagram, destination);
}

}  // namespace vantely
