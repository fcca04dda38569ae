#pragma once

// A datagram socket in memory for a traversal session under test or fuzzing:
// it receives what its owner puts into `incoming` and sends nowhere, so no
// socket is opened.

#include "Platform/Runtime/AsyncStream.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramIO.hpp"
#include "tests/support/DatagramArrivals.hpp"

namespace vantely::testing {

using SilentDatagramArrivals = DatagramArrivals;

inline TraversalDatagramIO silentDatagramIO(SilentDatagramArrivals incoming = SilentDatagramArrivals()) {
    TraversalDatagramIO io;
    io.port = 47000;
    io.nextBatch = batchesOf(incoming);
    io.send = [](ByteView, const TraversalEndpoint&) {};
    io.close = [incoming] { incoming.finish(); };
    io.networkChanged = [] {};
    io.statistics = [] { return TraversalDatagramStatistics{}; };
    io.route = [](const TraversalEndpoint&) { return PeerRouteKind::loopback; };
    io.networkEndpoint = [](const TraversalEndpoint& destination) { return destination; };
    return io;
}

}  // namespace vantely::testing
