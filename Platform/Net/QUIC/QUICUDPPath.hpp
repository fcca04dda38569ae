#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Net/DatagramBatch.hpp"
#include "Platform/Net/QUIC/QUICDatagramPath.hpp"

// A QUIC connection's datagrams over a UDP socket bound to [::1] and
// connected to the one port it talks to, so the kernel drops datagrams from
// any other local process. Datagrams go and come in batches
// (DatagramBatch.hpp).

namespace vantely::net {

class QUICUDPPath final : public QUICDatagramPath, public std::enable_shared_from_this<QUICUDPPath> {
public:
    /// Binds the socket to [::1]:`localPort` (0: the kernel chooses) and
    /// connects it to [::1]:`peerPort`. Throws std::system_error.
    QUICUDPPath(const runtime::asio::any_io_executor& executor, std::uint16_t peerPort, std::uint16_t localPort = 0);
    QUICUDPPath(const QUICUDPPath&) = delete;
    QUICUDPPath& operator=(const QUICUDPPath&) = delete;

    runtime::asio::ip::udp::endpoint localEndpoint() const override { return localEndpoint_; }
    runtime::asio::ip::udp::endpoint peerEndpoint() const override { return peerEndpoint_; }
    void start(runtime::asio::any_io_executor strand, std::weak_ptr<QUICDatagramReceiver> receiver) override;
    void send(std::span<const ByteView> datagrams) override;
    void close() override;

private:
    /// Waits until datagrams arrive, then reads them.
    void readNext();
    /// Reads a burst of waiting datagrams into the receiver.
    void received();

    runtime::asio::ip::udp::socket socket_;
    runtime::asio::ip::udp::endpoint localEndpoint_;
    runtime::asio::ip::udp::endpoint peerEndpoint_;
    DatagramBatchSender sender_;
    DatagramBatchReceiver batchReceiver_;

    // The strand's.
    runtime::asio::any_io_executor strand_;
    std::weak_ptr<QUICDatagramReceiver> receiver_;
    bool closed_ = false;
};

}  // namespace vantely::net
