#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <ngtcp2/ngtcp2.h>

#include <boost/asio/ip/udp.hpp>
#include <vector>

#include "Platform/Net/QUIC/QUICDatagramPath.hpp"
#include "Platform/Net/QUIC/QUICParameters.hpp"
#include "Platform/Net/QUIC/QUICStreamBuffers.hpp"
#include "Platform/Net/SecureTransport.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/ContinuousTimer.hpp"

// One QUIC connection that carries exactly one bidirectional stream, either
// end, over ngtcp2 and GnuTLS. Its datagrams go and come through its path
// (QUICDatagramPath.hpp) in batches. The server end takes the first
// connection that reaches it and ignores every other. Everything runs on one
// strand; timers come from the engine's next expiry.
//
// Internal to the QUIC layer: QUICEndpoint.hpp is what others use.

namespace vantely::net {

class QUICTLSSession;

class QUICConnection final : public QUICDatagramReceiver, public std::enable_shared_from_this<QUICConnection> {
public:
    enum class Role { client, server };
    /// What a server end reports before its stream exists.
    struct Arrivals {
        /// The peer's stream exists (its first byte arrived); handshake done.
        std::function<void()> stream;
        /// The connection ended before that (a refused handshake, say).
        std::function<void(boost::system::error_code)> ended;
    };

    /// Over `path`, which it starts and closes.
    QUICConnection(const runtime::asio::any_io_executor& executor, Role role, std::shared_ptr<QUICDatagramPath> path,
                   QUICParameters parameters);
    ~QUICConnection() override;
    QUICConnection(const QUICConnection&) = delete;
    QUICConnection& operator=(const QUICConnection&) = delete;

    /// Server: starts taking datagrams.
    void listen(Arrivals arrivals);

    // The stream as a SecureTransport (QUICEndpoint.cpp's handle forwards).
    void start(SecureTransport::Handlers handlers);
    void cancel();
    std::optional<TransportPath> currentPath() const;
    std::optional<SecurityMetadata> security() const;
    std::optional<Bytes> exportKeyingMaterial(std::string_view label, ByteView context, std::size_t length) const;
    void receive(std::size_t maximumLength, SecureTransport::ReceiveCompletion completion);
    void send(Bytes bytes, SecureTransport::SendCompletion completion);

private:
    struct Callbacks;
    struct PendingReceive {
        std::size_t maximumLength;
        SecureTransport::ReceiveCompletion completion;
    };

    // Life.
    void startOnStrand(SecureTransport::Handlers handlers);
    void createClient();
    bool createServer(ByteView firstDatagram);
    /// Throws TLSParametersError when GnuTLS or the engine refuses.
    void makeEngine(const ngtcp2_cid& destination, const ngtcp2_cid& source, std::uint32_t version,
                    const ngtcp2_cid* originalDestination);
    /// Ends the connection for an engine error.
    void fail(int engineError);
    /// Ends the connection once: sends `close` when given, releases the
    /// engine and the socket, and fails whatever waits.
    void end(boost::system::error_code error, const ngtcp2_connection_close_error* close);
    void reportState(TransportState state, boost::system::error_code error);

    // Input (the path calls these).
    /// False when the connection ended.
    bool receiveDatagram(ByteView datagram) override;
    void datagramsReceived() override;
    void pathFailed() override;
    /// Starts the path's deliveries once.
    void startPath();
    bool belongsToConnection(ByteView datagram) const;
    void settle();
    void becomeReady();
    void onTimer();

    // Output.
    void flush();
    /// Sends the packets the last flush wrote, in one batch.
    void sendWritten();
    void sendDatagram(ByteView datagram);
    void armTimer();

    // Stream data.
    void serveReceive();
    void receiveOnStrand(std::size_t maximumLength, SecureTransport::ReceiveCompletion completion);
    void sendOnStrand(Bytes bytes, SecureTransport::SendCompletion completion);

    boost::system::error_code peerCloseError() const;

    runtime::asio::any_io_executor strand_;
    const Role role_;
    const QUICParameters parameters_;
    const std::shared_ptr<QUICDatagramPath> datagramPath_;
    runtime::asio::ip::udp::endpoint localEndpoint_;
    runtime::asio::ip::udp::endpoint peerEndpoint_;
    runtime::ContinuousTimer timer_;

    // Strand only.
    ngtcp2_conn* engine_ = nullptr;
    std::unique_ptr<QUICTLSSession> tls_;
    /// Source connection ID of the client whose connection this is (server).
    Bytes clientSourceID_;
    Arrivals arrivals_;
    SecureTransport::Handlers handlers_;
    bool started_ = false;
    bool handshakeDone_ = false;
    bool streamDelivered_ = false;
    bool ready_ = false;
    bool ended_ = false;
    bool cancelled_ = false;
    bool flushQueued_ = false;
    bool pathStarted_ = false;
    /// The engine expiry the timer waits for; UINT64_MAX when it waits for none.
    ngtcp2_tstamp armedExpiry_ = UINT64_MAX;
    std::optional<std::int64_t> streamID_;
    bool peerFinished_ = false;
    bool streamAborted_ = false;
    std::optional<boost::system::error_code> endError_;
    TransportState reportedState_ = TransportState::preparing;
    std::optional<PendingReceive> pendingReceive_;
    QUICSendQueue sendQueue_;
    QUICReceiveBuffer receiveBuffer_;
    /// Packets a flush writes before they go out together.
    std::vector<std::uint8_t> written_;
    std::vector<ByteView> writtenPackets_;

    // Published for the queries; also guards the TLS session against the
    // exporter while the strand tears it down.
    mutable std::mutex mutex_;
    std::optional<SecurityMetadata> security_;
    std::optional<TransportPath> path_;
};

}  // namespace vantely::net
