#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/system/error_code.hpp>

#include "Platform/Net/QUIC/QUICDatagramPath.hpp"
#include "Platform/Net/QUIC/QUICParameters.hpp"
#include "Platform/Net/SecureTransport.hpp"
#include "Platform/Runtime/Asio.hpp"

// The two ends of a QUIC connection between devices, each carrying one
// bidirectional stream as a SecureTransport, over a datagram path: a UDP
// socket on the IPv6 loopback address, or a path the caller provides. A
// stream's handshake settles TLS 1.3, the parameters' application protocol
// and the peer chain check; letting go of the transport, or cancelling it,
// closes the whole connection. No socket here ever leaves [::1].

namespace vantely::net {

class QUICConnection;

/// The waiting end. It takes datagrams from one sender only, [::1] at
/// `sourcePort` (its socket is connected there), accepts the first
/// connection and ignores every other one.
class QUICListener {
public:
    struct Handlers {
        /// The peer's stream, once its first byte arrived (the engine learns
        /// of a stream only with data); handshake done. Once at most.
        std::function<void(std::shared_ptr<SecureTransport>)> stream;
        /// The connection ended before its stream arrived.
        std::function<void(boost::system::error_code)> ended;
    };

    /// Bound to [::1] on a port the kernel chooses. Throws std::system_error.
    static std::unique_ptr<QUICListener> open(const runtime::asio::any_io_executor& executor, std::uint16_t sourcePort,
                                              QUICParameters parameters, Handlers handlers);
    /// Takes datagrams from `path` (port() is then its local endpoint's).
    static std::unique_ptr<QUICListener> open(const runtime::asio::any_io_executor& executor,
                                              std::shared_ptr<QUICDatagramPath> path, QUICParameters parameters,
                                              Handlers handlers);
    /// Closes the listener and the connection it accepted.
    ~QUICListener();
    QUICListener(const QUICListener&) = delete;
    QUICListener& operator=(const QUICListener&) = delete;

    std::uint16_t port() const { return port_; }
    /// Closes the listener and its connection; idempotent.
    void close();

private:
    QUICListener(std::shared_ptr<QUICConnection> connection, std::uint16_t port);
    std::shared_ptr<QUICConnection> connection_;
    std::uint16_t port_;
};

/// The dialing end: a connection to [::1]:`port`, from a socket bound to
/// [::1]:`localPort` (0: the kernel chooses) and connected there, begun when
/// the transport starts and ready once the handshake is done and the stream
/// open. Throws std::system_error when the socket cannot be set up.
std::shared_ptr<SecureTransport> dialQUIC(const runtime::asio::any_io_executor& executor, std::uint16_t port,
                                          QUICParameters parameters, std::uint16_t localPort = 0);
/// The dialing end over `path`.
std::shared_ptr<SecureTransport> dialQUIC(const runtime::asio::any_io_executor& executor,
                                          std::shared_ptr<QUICDatagramPath> path, QUICParameters parameters);

}  // namespace vantely::net
