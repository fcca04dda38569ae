#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "Platform/Crypto/P256.hpp"
#include "Platform/Net/Quic/QuicEndpoint.hpp"
#include "VantelyAccessClient/PeerTLS/HostAccessClock.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUIC.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICGeneration.hpp"
#include "VantelyAccessClient/Transport/GatewayWritePermit.hpp"
#include "tests/VantelyAccessClient/Traversal/QUICBridgePump.hpp"
#include "tests/support/StreamDigests.hpp"
#include "tests/support/Await.hpp"

// Goodput of the QUIC carrier's stream through the two bridges and the
// session's type-3 packets, beside the same two QUIC ends joined directly on
// loopback, in the same run: rounds alternate between the two and the best
// of each counts, so a burst of other load on the machine spoils neither
// side alone. Then a transfer with 1% of the packets lost in the pump. Every
// transfer is checked byte for byte with SHA-256 at both ends.
//
//     quic_carrier_benchmark [MiB per transfer, default 256]

namespace vantely {
namespace {

namespace asio = runtime::asio;
using Seconds = std::chrono::duration<double>;

struct Transfer {
    double bytesPerSecond = 0;
    bool exact = false;
};

Transfer measure(testing::PeerThread& sender, const OpaqueRelayStream& from, testing::PeerThread& receiver,
                 const OpaqueRelayStream& to, std::uint64_t total) {
    auto start = std::chrono::steady_clock::now();
    auto receiving = std::async(
        std::launch::async, [&] { return testing::awaitOn(receiver.executor(), testing::receiveDigest(to, total)); });
    Bytes sent = testing::awaitOn(sender.executor(), testing::sendPattern(from, total));
    Bytes received = receiving.get();
    Seconds elapsed = std::chrono::steady_clock::now() - start;
    return {double(total) / elapsed.count(), sent == received};
}

OpaqueRelayStream streamOf(const std::shared_ptr<PeerTLSConnection>& connection) {
    GatewayByteStream stream = connection->gatewayStream();
    return OpaqueRelayStream{
        .receive = [stream]() { return stream.receiveChunk(OpaqueRelayStream::maximumMessageSize); },
        .send = [stream](Bytes message) { return stream.sendChunk(std::move(message), GatewayWritePermit::unrestricted()); },
        .close = [connection] { connection->close(); },
        .finishWrites = []() -> asio::awaitable<void> { co_return; },
    };
}

std::shared_ptr<PeerTLSConnection> wrap(std::shared_ptr<net::SecureTransport> transport) {
    return PeerTLSConnection::wrap(std::move(transport), std::string(TraversalQUIC::applicationProtocol), std::nullopt,
                                   HostAccessClock::system(), [] {});
}

struct Peers {
    PeerTLSIdentity host{crypto::P256PrivateKey::generate()};
    PeerTLSIdentity controller{crypto::P256PrivateKey::generate()};
    testing::PeerThread hostThread;
    testing::PeerThread controllerThread;
};

/// The two QUIC ends joined directly: each socket connected to the other.
Transfer directTransfer(Peers& peers, std::uint64_t total) {
    std::uint16_t clientPort = 0;
    {
        asio::io_context context;
        asio::ip::udp::socket probe(context, {asio::ip::address_v6::loopback(), 0});
        clientPort = probe.local_endpoint().port();
    }
    std::promise<std::shared_ptr<net::SecureTransport>> arrived;
    auto listener = net::QuicListener::open(
        peers.hostThread.executor(), clientPort, TraversalQUIC::parameters(peers.host, peers.controller.publicKey()),
        {.stream = [&](std::shared_ptr<net::SecureTransport> stream) { arrived.set_value(std::move(stream)); },
         .ended = [](boost::system::error_code) {}});
    auto client = wrap(net::dialQuic(peers.controllerThread.executor(), listener->port(),
                                     TraversalQUIC::parameters(peers.controller, peers.host.publicKey()), clientPort));
    testing::awaitOn(peers.controllerThread.executor(), client->start());
    OpaqueRelayStream controllerStream = streamOf(client);
    testing::awaitOn(peers.controllerThread.executor(), controllerStream.send(Bytes{0x00}));
    auto server = wrap(arrived.get_future().get());
    testing::awaitOn(peers.hostThread.executor(), server->start());
    OpaqueRelayStream hostStream = streamOf(server);
    testing::awaitOn(peers.hostThread.executor(), hostStream.receive());
    Transfer result = measure(peers.controllerThread, controllerStream, peers.hostThread, hostStream, total);
    client->close();
    server->close();
    listener->close();
    return result;
}

/// The two ends as two sessions join them: through bridges and the pump.
Transfer bridgedTransfer(Peers& peers, std::uint64_t total, testing::PumpFaults faults) {
    TraversalQUICGeneration host(1, peers.hostThread.executor());
    TraversalQUICGeneration controller(1, peers.controllerThread.executor());
    Transfer result;
    {
        // The pump runs where the bridge sockets' readers run, as a session's would.
        testing::QUICBridgePump pump({peers.hostThread.executor(), peers.controllerThread.executor()}, host, controller,
                                     faults);
        std::uint16_t port =
            testing::awaitOn(peers.hostThread.executor(),
                             host.quic->listen(peers.host, peers.controller.publicKey(), host.bridge->port()));
        pump.setHostEngine(port);
        auto accepting = std::async(
            std::launch::async, [&] { return testing::awaitOn(peers.hostThread.executor(), host.quic->accepted()); });
        OpaqueRelayStream controllerStream = testing::awaitOn(
            peers.controllerThread.executor(),
            controller.quic->connect(controller.bridge->port(), peers.controller, peers.host.publicKey()));
        testing::awaitOn(peers.controllerThread.executor(), controllerStream.send(Bytes{0x00}));
        OpaqueRelayStream hostStream = accepting.get();
        testing::awaitOn(peers.hostThread.executor(), hostStream.receive());
        result = measure(peers.controllerThread, controllerStream, peers.hostThread, hostStream, total);
        host.lifetime->close();
        controller.lifetime->close();
    }
    return result;
}

constexpr int rounds = 3;
constexpr double targetPercent = 50;

/// The faster of two transfers; exact only when both were.
Transfer best(const Transfer& one, const Transfer& other) {
    return {std::max(one.bytesPerSecond, other.bytesPerSecond), one.exact && other.exact};
}

void print(const char* name, const Transfer& transfer) {
    std::printf("%-34s %8.1f MB/s  %s\n", name, transfer.bytesPerSecond / 1e6,
                transfer.exact ? "SHA-256 equal" : "SHA-256 DIFFERENT");
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    std::uint64_t total = mebibytes << 20;
    Peers peers;
    Transfer direct{0, true};
    Transfer bridged{0, true};
    for (int round = 0; round < rounds; ++round) {
        direct = best(direct, directTransfer(peers, total));
        bridged = best(bridged, bridgedTransfer(peers, total, {}));
    }
    std::printf("best of %d rounds each:\n", rounds);
    print("direct QUIC on loopback", direct);
    print("QUIC carrier through the bridges", bridged);
    Transfer lossy = bridgedTransfer(peers, total, {.dropEvery = 100, .reorderEvery = 0});
    print("same, 1% lost in the pump", lossy);
    double percent = 100 * bridged.bytesPerSecond / direct.bytesPerSecond;
    std::printf("bridged / direct: %.0f%%, %s the %.0f %% target\n", percent,
                percent >= targetPercent ? "meets" : "BELOW", targetPercent);
    return direct.exact && bridged.exact && lossy.exact ? 0 : 1;
}
