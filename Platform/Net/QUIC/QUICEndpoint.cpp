/*
 * Wraps a QUICConnection as a SecureTransport and builds either end of it. Dialing makes a client
 * connection and returns its handle at once, with nothing begun until the handle's start() is
 * called. Opening a listener sets a server connection listening straight away, and a handle is
 * made for it once its stream arrives. The listener and that handle then share one connection, so
 * closing the listener also ends a stream already handed over, and dropping the handle ends the
 * connection under the listener.
 */
#include "Platform/Net/QUIC/QUICEndpoint.hpp"

#include "Platform/Net/QUIC/QUICConnection.hpp"
#include "Platform/Net/QUIC/QUICUDPPath.hpp"

namespace vantely::net {
namespace {

/// What the owner of a stream holds: letting go of it ends the connection.
class QUICStreamTransport final : public SecureTransport {
public:
    explicit QUICStreamTransport(std::shared_ptr<QUICConnection> connection) : connection_(std::move(connection)) {}
    // Dropping the reference alone would not end a connection that the listener still holds. After
    // an explicit cancel() this is a second call, so QUICConnection::cancel() has to bear
    // repetition.
    ~QUICStreamTransport() override { connection_->cancel(); }
    QUICStreamTransport(const QUICStreamTransport&) = delete;
    QUICStreamTransport& operator=(const QUICStreamTransport&) = delete;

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
    std::shared_ptr<QUICConnection> connection_;
};

}  // namespace

QUICListener::QUICListener(std::shared_ptr<QUICConnection> connection, std::uint16_t port)
    : connection_(std::move(connection)), port_(port) {}

QUICListener::~QUICListener() { close(); }

std::unique_ptr<QUICListener> QUICListener::open(const runtime::asio::any_io_executor& executor,
                                                 std::uint16_t sourcePort, QUICParameters parameters,
                                                 Handlers handlers) {
    // `sourcePort` is the sender's port, hence the socket's peer port. A socket that cannot be set
    // up throws here, before any connection exists.
    return open(executor, std::make_shared<QUICUDPPath>(executor, sourcePort), std::move(parameters),
                std::move(handlers));
}

std::unique_ptr<QUICListener> QUICListener::open(const runtime::asio::any_io_executor& executor,
                                                 std::shared_ptr<QUICDatagramPath> path, QUICParameters parameters,
                                                 Handlers handlers) {
    // Read before `path` is moved into the connection, which leaves it null.
    std::uint16_t port = path->localEndpoint().port();
    auto connection = std::make_shared<QUICConnection>(executor, QUICConnection::Role::server, std::move(path),
                                                       std::move(parameters));
    // The connection keeps these callbacks, so a strong reference captured in one would make it
    // own itself and never be freed.
    std::weak_ptr<QUICConnection> weak = connection;
    QUICConnection::Arrivals arrivals{
        .stream =
            [weak, deliver = std::move(handlers.stream)] {
                // With no stream handler set, no handle is made, so none is destroyed here and the
                // connection is not cancelled.
                if (auto connection = weak.lock())
                    if (deliver) deliver(std::make_shared<QUICStreamTransport>(std::move(connection)));
            },
        .ended = std::move(handlers.ended),
    };
    connection->listen(std::move(arrivals));
    return std::unique_ptr<QUICListener>(new QUICListener(std::move(connection), port));
}

// connection_ stays set after closing, so a later close(), such as the destructor's, still has an
// object to call.
void QUICListener::close() { connection_->cancel(); }

std::shared_ptr<SecureTransport> dialQUIC(const runtime::asio::any_io_executor& executor, std::uint16_t port,
                                          QUICParameters parameters, std::uint16_t localPort) {
    return dialQUIC(executor, std::make_shared<QUICUDPPath>(executor, port, localPort), std::move(parameters));
}

std::shared_ptr<SecureTransport> dialQUIC(const runtime::asio::any_io_executor& executor,
                                          std::shared_ptr<QUICDatagramPath> path, QUICParameters parameters) {
    auto connection =
        std::make_shared<QUICConnection>(executor, QUICConnection::Role::client, std::move(path), std::move(parameters));
    // The caller gets the connection without it being started; dropping the handle unstarted still
    // cancels it.
    return std::make_shared<QUICStreamTransport>(std::move(connection));
}

}  // namespace vantely::net
