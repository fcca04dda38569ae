#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "AccessService/Server/ConnectionTransport.hpp"
#include "AccessService/Server/ReadAheadStream.hpp"
#include "AccessService/Server/ServiceSocket.hpp"
#include "Platform/Runtime/Completion.hpp"

// The service socket over a real WebSocket (on a plain or a TLS stream):
// bounded whole-message reads, sends written one at a time in call order,
// and a close that waits for the sends already queued. Everything touching
// the WebSocket runs on the connection's strand; the close handshake is
// bounded by Beast's own handshake timer.

namespace vantely::service {

template <class Stream>
class BeastServiceSocket final : public ServiceSocket,
                                 public std::enable_shared_from_this<BeastServiceSocket<Stream>> {
public:
    using Request = boost::beast::http::request<boost::beast::http::empty_body>;

    /// `handshakeTime` bounds the opening and the closing handshakes.
    BeastServiceSocket(std::shared_ptr<ConnectionTransport<Stream>> transport, std::chrono::seconds handshakeTime);

    /// Answers the upgrade request, selecting `subprotocol`; false when the
    /// handshake failed. `alreadyRead` holds what the client sent behind the
    /// request, read before the upgrade: the start of its first frames. Runs
    /// on the strand, before any other operation.
    asio::awaitable<bool> accept(const Request& request, const std::string& subprotocol,
                                 boost::beast::flat_buffer alreadyRead);

    asio::awaitable<SocketEvent> receive(std::size_t maximumBytes) override;
    asio::awaitable<void> send(SocketMessage message) override;
    void queue(SocketMessage message) override;
    void close(std::uint16_t code) override;
    const std::string& remoteAddress() const override { return transport_->remoteAddress(); }

    /// Closes with `code` (unless closed already) and waits until the
    /// connection has ended.
    asio::awaitable<void> shutDown(std::uint16_t code);

private:
    struct PendingSend {
        SocketMessage message;
        /// What a send() awaits; none for a queued message.
        std::optional<runtime::Completion<void>> written;
    };

    asio::awaitable<SocketEvent> readMessage(std::size_t maximumBytes);
    /// Enqueues on the strand: at once when it is free.
    void dispatchSend(PendingSend send);
    void enqueue(PendingSend send);
    void queueClose();
    void startWriting();
    asio::awaitable<void> writeQueued();
    void markEnded();
    std::uint16_t endCode() const;

    std::shared_ptr<ConnectionTransport<Stream>> transport_;
    boost::beast::websocket::stream<ReadAheadStream<Stream>> webSocket_;

    mutable std::mutex closeMutex_;
    /// The first end of the socket: this side's close, the peer's, or a drop (abnormal).
    std::optional<std::uint16_t> closeCode_;
    bool closeRequested_ = false;
    std::uint16_t localCloseCode_ = websocket_close::normal;

    // Touched on the strand only.
    boost::beast::flat_buffer readBuffer_;
    std::deque<PendingSend> sends_;
    bool writing_ = false;
    bool closeQueued_ = false;
    bool closeSent_ = false;
    bool ended_ = false;
    runtime::Completion<void> endedSignal_;
};

extern template class BeastServiceSocket<PlainStream>;
extern template class BeastServiceSocket<TLSStream>;

}  // namespace vantely::service
