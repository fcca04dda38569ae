#pragma once

// The QUIC carrier's two ends joined directly on loopback, each UDP socket
// connected to the other, without a session or link between them: what a
// transfer over the carrier costs by itself. Every transfer is checked byte
// for byte with SHA-256 at both ends.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "Platform/Crypto/P256.hpp"
#include "Platform/Net/QUIC/QUICEndpoint.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/Transport/GatewayWritePermit.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUIC.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::bench {

struct Transfer {
    double bytesPerSecond = 0;
    bool exact = false;
};

/// Carries `total` bytes from `from` (on `sender`) to `to` (on `receiver`);
/// the goodput from the first byte sent to the last received.
inline Transfer measure(const runtime::asio::any_io_executor& sender, const OpaqueRelayStream& from,
                        const runtime::asio::any_io_executor& receiver, const OpaqueRelayStream& to,
                        std::uint64_t total) {
    auto start = std::chrono::steady_clock::now();
    auto receiving = std::async(std::launch::async,
                                [&] { return testing::awaitOn(receiver, testing::receiveDigest(to, total)); });
    Bytes sent = testing::awaitOn(sender, testing::sendPattern(from, total));
    Bytes received = receiving.get();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {double(total) / elapsed.count(), sent == received};
}

/// The identities of the two ends and the threads they run on: one each,
/// or one for both, as two traversal sessions in one process share theirs.
struct QUICPeers {
    explicit QUICPeers(bool shareOneThread = false) : shareOneThread(shareOneThread) {}

    runtime::asio::any_io_executor hostExecutor() { return hostThread.executor(); }
    runtime::asio::any_io_executor controllerExecutor() {
        return shareOneThread ? hostThread.executor() : controllerThread.executor();
    }

    const bool shareOneThread;
    PeerTLSIdentity host{crypto::P256PrivateKey::generate()};
    PeerTLSIdentity controller{crypto::P256PrivateKey::generate()};
    testing::PeerThread hostThread;
    testing::PeerThread controllerThread;
};

namespace detail {

inline OpaqueRelayStream streamOf(const std::shared_ptr<PeerTLSConnection>& connection) {
    GatewayByteStream stream = connection->gatewayStream();
    return OpaqueRelayStream{
        .receive = [stream]() { return stream.receiveChunk(OpaqueRelayStream::maximumMessageSize); },
        .send = [stream](Bytes message) {
            return stream.sendChunk(std::move(message), GatewayWritePermit::unrestricted());
        },
        .close = [connection] { connection->close(); },
        .finishWrites = []() -> runtime::asio::awaitable<void> { co_return; },
    };
}

inline std::shared_ptr<PeerTLSConnection> wrap(std::shared_ptr<net::SecureTransport> transport) {
    return PeerTLSConnection::wrap(std::move(transport), std::string(TraversalQUIC::applicationProtocol), std::nullopt,
                                   HostAccessClock::live(), [] {});
}

}  // namespace detail

/// `total` bytes controller to host over the two QUIC ends joined directly.
inline Transfer directQUICTransfer(QUICPeers& peers, std::uint64_t total) {
    namespace asio = runtime::asio;
    std::uint16_t clientPort = 0;
    {
        asio::io_context context;
        asio::ip::udp::socket probe(context, {asio::ip::address_v6::loopback(), 0});
        clientPort = probe.local_endpoint().port();
    }
    std::promise<std::shared_ptr<net::SecureTransport>> arrived;
    auto listener = net::QUICListener::open(
        peers.hostExecutor(), clientPort, TraversalQUIC::parameters(peers.host, peers.controller.publicKey()),
        {.stream = [&](std::shared_ptr<net::SecureTransport> stream) { arrived.set_value(std::move(stream)); },
         .ended = [](boost::system::error_code) {}});
    auto client =
        detail::wrap(net::dialQUIC(peers.controllerExecutor(), listener->port(),
                                   TraversalQUIC::parameters(peers.controller, peers.host.publicKey()), clientPort));
    testing::awaitOn(peers.controllerExecutor(), client->start());
    OpaqueRelayStream controllerStream = detail::streamOf(client);
    testing::awaitOn(peers.controllerExecutor(), controllerStream.send(Bytes{0x00}));
    auto server = detail::wrap(arrived.get_future().get());
    testing::awaitOn(peers.hostExecutor(), server->start());
    OpaqueRelayStream hostStream = detail::streamOf(server);
    testing::awaitOn(peers.hostExecutor(), hostStream.receive());
    Transfer result = measure(peers.controllerExecutor(), controllerStream, peers.hostExecutor(), hostStream, total);
    client->close();
    server->close();
    listener->close();
    return result;
}

}  // namespace vantely::bench
