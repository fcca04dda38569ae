/*
 * Sets up either end of a QUIC connection and hands its stream to the owner as a SecureTransport.
 * On the listening side, open() makes a server connection over a datagram path, and its arrival
 * handler wraps that same connection in a QuicStreamTransport. On the dialling side, dialQuic()
 * returns the wrapper directly and leaves start() to the caller. The listener and a delivered
 * transport share one connection and each cancels it when destroyed, so the listener must be kept
 * for as long as the stream is in use.
 */
#include "Platform/Net/Quic/QuicEndpoint.hpp"

#include "Platform/Net/Quic/QuicConnection.hpp"
#include "Platform/Net/Quic/QuicUDPPath.hpp"

namespace vantely::net {
namespace {

/// What the owner of a stream holds: letting go of it ends the connection.
class QuicStreamTransport final : public SecureTransport {
public:
    explicit QuicStreamTransport(std::shared_ptr<QuicConnection> connection) : connection_(std::move(connection)) {}
    // The connection is shared, so dropping this pointer alone need not end it; the explicit
    // cancel() does, and it runs even when the owner has already cancelled.
    ~QuicStreamTransport() override { connection_->cancel(); }
    QuicStreamTransport(const QuicStreamTransport&) = delete;
    QuicStreamTransport& operator=(const QuicStreamTransport&) = delete;

    void start(Handlers handlers) override { connection_->start(std::move(handlers)); }
    void cancel() override { connection_->cancel(); }
    std::optional<TransportPath> currentPath() const override { return connection_->currentPath(); }
    std::optional<SecurityMetadata> security() const override { return connection_->security(); }
    std::optional<Bytes> exportKeyingMaterial(std::string_view label, ByteView context,
                                              std::size_t length) const override {
        return connection_->exportKeyingMaterial(label, context, length);
    }
    void receive(std::size_t maximumLength, ReceiveCompletion completion) override {
        connection_->receive(maximumLength, std::move(completion));
    }
    void send(Bytes bytes, SendCompletion completion) override {
        connection_->send(std::move(bytes), std::move(completion));
    }
    /// QUIC keeps its own buffers; the kernel's say nothing of the stream.
    std::optional<TransportBufferCounters> bufferCounters() const override { return std::nullopt; }

private:
    std::shared_ptr<QuicConnection> connection_;
};

}  // namespace

QuicListener::QuicListener(std::shared_ptr<QuicConnection> connection, std::uint16_t port)
    : connection_(std::move(connection)), port_(port) {}

QuicListener::~QuicListener() { close(); }

std::unique_ptr<QuicListener> QuicListener::open(const runtime::asio::any_io_executor& executor,
                                                 std::uint16_t sourcePort, QuicParameters parameters,
                                                 Handlers handlers) {
    // `sourcePort` is the peer's port: it becomes the path's `peerPort`, while the local port
    // stays 0, so the kernel chooses it.
    return open(executor, std::make_shared<QuicUDPPath>(executor, sourcePort), std::move(parameters),
                std::move(handlers));
}

std::unique_ptr<QuicListener> QuicListener::open(const runtime::asio::any_io_executor& executor,
                                                 std::shared_ptr<QuicDatagramPath> path, QuicParameters parameters,
                                                 Handlers handlers) {
    // Must be read before `path` is moved into the connection below, which leaves it null. For a
    // port chosen by the kernel, this is the actual number.
    std::uint16_t port = path->localEndpoint().port();
    auto connection = std::make_shared<QuicConnection>(executor, QuicConnection::Role::server, std::move(path),
                                                       std::move(parameters));
    // The handler goes to the connection itself, so a strong capture could make the connection
    // keep itself alive.
    std::weak_ptr<QuicConnection> weak = connection;
    QuicConnection::Arrivals arrivals{
        .stream =
            [weak, deliver = std::move(handlers.stream)] {
                // A connection already gone delivers nothing. With an empty stream handler no
                // wrapper is made, so none is destroyed and the connection is not cancelled here.
                if (auto connection = weak.lock())
                    if (deliver) deliver(std::make_shared<QuicStreamTransport>(std::move(connection)));
            },
        .ended = std::move(handlers.ended),
    };
    connection->listen(std::move(arrivals));
    return std::unique_ptr<QuicListener>(new QuicListener(std::move(connection), port));
}

// Runs again from the destructor after an explicit close(), so the connection's cancel() has to
// tolerate repeated calls.
void QuicListener::close() { connection_->cancel(); }

std::shared_ptr<SecureTransport> dialQuic(const runtime::asio::any_io_executor& executor, std::uint16_t port,
                                          QuicParameters parameters, std::uint16_t localPort) {
    return dialQuic(executor, std::make_shared<QuicUDPPath>(executor, port, localPort), std::move(parameters));
}

std::shared_ptr<SecureTransport> dialQuic(const runtime::asio::any_io_executor& executor,
                                          std::shared_ptr<QuicDatagramPath> path, QuicParameters parameters) {
    auto connection =
        std::make_shared<QuicConnection>(executor, QuicConnection::Role::client, std::move(path), std::move(parameters));
    return std::make_shared<QuicStreamTransport>(std::move(connection));
}

}  // namespace vantely::net
