#pragma once

// Gateway byte streams over real loopback TCP connections, as the Screen
// Sharing side's stream is made: writes go through the permit, the buffer
// fill is the kernel's, the road is unknown.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/Net/TCPConnection.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/NativeScreenSharingConnector.hpp"

namespace vantely::testing {

inline GatewayByteStream gatewayStreamOver(std::shared_ptr<net::TCPConnection> connection) {
    using runtime::asio::awaitable;
    GatewayByteStream stream;
    stream.receive = [connection](std::size_t maximumLength) { return connection->receive(maximumLength); };
    stream.send = [connection](Bytes bytes, GatewayWritePermit permit) -> awaitable<void> {
        Bytes admitted;
        if (!permit.perform([&] { admitted = std::move(bytes); })) throw GatewayFailure(GatewayError::closed);
        co_await connection->send(std::move(admitted));
    };
    stream.close = [connection] { connection->close(); };
    stream.setAuthorizationDeadline = [](runtime::ContinuousInstant) {};
    stream.connectionPath = [] { return std::optional<GatewayConnectionPath>(); };
    stream.transportSnapshot = [connection]() -> std::optional<GatewayTransportBufferSnapshot> {
        auto counters = connection->bufferCounters();
        if (!counters) return std::nullopt;
        return GatewayTransportBufferSnapshot{static_cast<std::int64_t>(counters->receiveBytes),
                                              static_cast<std::int64_t>(counters->sendBytes)};
    };
    stream.chunkLimit = GatewayByteStream::maximumLocalChunkLength;
    return stream;
}

/// A Screen Sharing server on a loopback port, connected to when the gateway
/// prepares it: connecting to a listening loopback port does not wait.
inline NativeScreenSharingConnector loopbackScreenSharing(runtime::asio::any_io_executor executor, std::uint16_t port) {
    return {[executor, port] {
        net::TCPConnection::Socket socket(runtime::asio::make_strand(executor));
        socket.connect({runtime::asio::ip::address_v4::loopback(), port});
        return PreparedNativeScreenSharing{gatewayStreamOver(net::TCPConnection::adopt(std::move(socket))), [] {}};
    }};
}

/// Two ends of one loopback TCP connection: `near` dialled, `far` accepted.
struct LoopbackTCPPair {
    std::shared_ptr<net::TCPConnection> near, far;

    static runtime::asio::awaitable<LoopbackTCPPair> open() {
        auto executor = co_await runtime::asio::this_coro::executor;
        net::TCPLoopbackListener listener(executor);
        runtime::asio::ip::tcp::endpoint loopback(runtime::asio::ip::address_v4::loopback(), listener.port());
        LoopbackTCPPair pair;
        pair.near = co_await net::TCPConnection::connect(executor, loopback);
        pair.far = co_await listener.accept();
        co_return pair;
    }
    void close() const {
        near->close();
        far->close();
    }
};

}  // namespace vantely::testing
