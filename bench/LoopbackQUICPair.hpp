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
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <utility>

#include "Platform/Crypto/P256.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Net/QUIC/QUICEndpoint.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/Transport/GatewayWritePermit.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUIC.hpp"
#include "bench/ProcessCPUTime.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::bench {

struct Transfer {
    double bytesPerSecond = 0;
    bool exact = false;
    /// What the process (both ends, their sender and their digests) spent of the CPU meanwhile.
    double cpuSeconds = 0;
};

/// Whole chunks from a thread of the transfer's own to a task on the
/// carrier's executor, at most `depth` of them waiting: the test pattern
/// stays off the carrier's thread, as a tunnel's users' work does, and the
/// carrier finds the next chunk ready instead of waiting for a wake-up, as a
/// tunnel taking its users' bytes into its window does.
class ChunkPipe {
public:
    static constexpr std::ptrdiff_t depth = 16;

    /// Blocks while `depth` chunks wait; not on the carrier's thread.
    void put(Bytes chunk) {
        room_.acquire();
        chunks_.yield(std::move(chunk));
    }
    void end() { chunks_.finish(); }
    /// The pipe's writing end as a stream, for a thread of its own: a send
    /// blocks while `depth` chunks wait.
    OpaqueRelayStream input() {
        OpaqueRelayStream stream;
        stream.send = [this](Bytes chunk) -> runtime::asio::awaitable<void> { return putting(std::move(chunk)); };
        return stream;
    }
    /// The next chunk; nothing once ended.
    runtime::asio::awaitable<std::optional<Bytes>> take() {
        auto taking = chunks_.next();
        std::optional<Bytes> chunk = co_await std::move(taking);
        if (chunk) room_.release();
        co_return chunk;
    }

private:
    runtime::asio::awaitable<void> putting(Bytes chunk) {
        put(std::move(chunk));
        co_return;
    }

    std::counting_semaphore<depth> room_{depth};
    runtime::AsyncStream<Bytes> chunks_;
};

namespace detail {

/// Hands every chunk of `pipe` to `stream`, on the carrier's executor.
inline runtime::asio::awaitable<void> sendFrom(ChunkPipe& pipe, OpaqueRelayStream stream) {
    for (;;) {
        auto taking = pipe.take();
        std::optional<Bytes> chunk = co_await std::move(taking);
        if (!chunk) co_return;
        auto sending = stream.send(std::move(*chunk));
        co_await std::move(sending);
    }
}

/// Hands `total` bytes of `stream` on to `chunks`, on the carrier's
/// executor; never waits for their reader, which is faster than the carrier.
inline runtime::asio::awaitable<void> receiveInto(runtime::AsyncStream<Bytes> chunks, OpaqueRelayStream stream,
                                                  std::uint64_t total) {
    for (std::uint64_t received = 0; received < total;) {
        auto receiving = stream.receive();
        std::optional<Bytes> chunk = co_await std::move(receiving);
        if (!chunk) throw std::runtime_error("the stream ended early");
        received += chunk->size();
        chunks.yield(std::move(*chunk));
    }
    chunks.finish();
}

}  // namespace detail

/// Carries `total` bytes from `from` (on `sender`) to `to` (on `receiver`);
/// the goodput from the first byte sent to the last received. The pattern's
/// chunks are made beforehand (testing::PatternRing), sent and their digest
/// taken on threads of their own.
inline Transfer measure(const runtime::asio::any_io_executor& sender, const OpaqueRelayStream& from,
                        const runtime::asio::any_io_executor& receiver, const OpaqueRelayStream& to,
                        std::uint64_t total) {
    ChunkPipe outgoing;
    runtime::AsyncStream<Bytes> incoming;
    const testing::PatternRing ring(total);
    auto start = std::chrono::steady_clock::now();
    const double cpuAtStart = processCPUSeconds();
    auto sending = std::async(std::launch::async, [&] {
        testing::PeerThread patterns;
        testing::awaitOn(patterns.executor(), ring.send(outgoing.input()));
        outgoing.end();
        return ring.digest();
    });
    auto hashing = std::async(std::launch::async, [&] {
        OpaqueRelayStream arrivals;
        arrivals.receive = [incoming] { return incoming.next(); };
        testing::PeerThread digest;
        return testing::awaitOn(digest.executor(), testing::receiveDigest(arrivals, total));
    });
    auto received = runtime::spawn(receiver, detail::receiveInto(incoming, to, total));
    testing::awaitOn(sender, detail::sendFrom(outgoing, from));
    testing::awaitOn(receiver, received.value());
    auto sent = sending.get();
    auto arrived = hashing.get();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {double(total) / elapsed.count(), sent == arrived, processCPUSeconds() - cpuAtStart};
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
