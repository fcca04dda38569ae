#include "Platform/Net/QUIC/QUICUDPPath.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>

#include "Platform/Net/QUIC/QUICParameters.hpp"

namespace vantely::net {
namespace {

namespace asio = runtime::asio;
using asio::ip::udp;
using boost::system::error_code;

/// Datagrams read into the receiver before it acts on them.
constexpr std::size_t readBurst = 64;

udp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v6::loopback(), port}; }

udp::socket connectedSocket(const asio::any_io_executor& executor, std::uint16_t peerPort, std::uint16_t localPort) {
    udp::socket socket(executor);
    socket.open(udp::v6());
    socket.set_option(asio::socket_base::receive_buffer_size(QUICLimits::socketBuffer));
    socket.set_option(asio::socket_base::send_buffer_size(QUICLimits::socketBuffer));
    socket.bind(loopback(localPort));
    // Connected: the kernel drops datagrams from every other sender.
    socket.connect(loopback(peerPort));
    socket.non_blocking(true);
    return socket;
}

}  // namespace

QUICUDPPath::QUICUDPPath(const asio::any_io_executor& executor, std::uint16_t peerPort, std::uint16_t localPort)
    : socket_(connectedSocket(executor, peerPort, localPort)),
      localEndpoint_(socket_.local_endpoint()),
      peerEndpoint_(loopback(peerPort)),
      sender_(socket_.native_handle()),
      batchReceiver_(socket_.native_handle()) {}

void QUICUDPPath::start(asio::any_io_executor strand, std::weak_ptr<QUICDatagramReceiver> receiver) {
    strand_ = std::move(strand);
    receiver_ = std::move(receiver);
    readNext();
}

void QUICUDPPath::send(std::span<const ByteView> datagrams) {
    // A full socket buffer loses datagrams; QUIC's recovery resends them.
    if (!closed_ && !datagrams.empty()) (void)sender_.send(datagrams, nullptr);
}

void QUICUDPPath::close() {
    closed_ = true;
    error_code ignored;
    socket_.close(ignored);
}

void QUICUDPPath::readNext() {
    if (closed_) return;
    socket_.async_wait(udp::socket::wait_read,
                       asio::bind_executor(strand_, [self = shared_from_this()](const error_code& error) {
                           if (self->closed_) return;
                           if (!error) return self->received();
                           if (auto receiver = self->receiver_.lock()) receiver->pathFailed();
                       }));
}

void QUICUDPPath::received() {
    auto receiver = receiver_.lock();
    if (!receiver) return close();
    bool drained = false;
    for (std::size_t count = 0; count < readBurst;) {
        auto batch = batchReceiver_.receive(readBurst - count);
        // A connected UDP socket hears of an unreachable peer port; that
        // mends itself once the peer binds, and the idle timeout ends the rest.
        if (batch.error == ECONNREFUSED) {
            ++count;
            continue;
        }
        if (batch.error == EAGAIN || batch.error == EWOULDBLOCK) {
            drained = true;
            break;
        }
        if (batch.error != 0) return receiver->pathFailed();
        count += batch.datagrams.size();
        for (const ReceivedDatagram& datagram : batch.datagrams)
            // Bounded before the engine sees it: nothing larger is ever sent.
            if (datagram.bytes.size() <= QUICLimits::datagramSize && !receiver->receiveDatagram(datagram.bytes))
                return;
        if (batch.drained) {
            drained = true;
            break;
        }
    }
    receiver->datagramsReceived();
    if (closed_) return;
    if (drained) return readNext();
    // More waits: the strand's other work goes first.
    asio::post(strand_, [self = shared_from_this()] {
        if (!self->closed_) self->received();
    });
}

}  // namespace vantely::net
