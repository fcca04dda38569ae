#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/SocketBufferCounters.hpp"
#include "Platform/Runtime/Asio.hpp"

// One TCP connection whose socket is touched only on its own strand: reads,
// writes and the half-close start there for callers that await them from any
// task, and close() posts there, so one receive, one send and a close from
// any thread (a cancellation handler, say) may overlap safely.
// Cancelling a task that waits in one of them closes the connection; that
// task then fails with the runtime's TaskCancelled. Every other failure after
// a close() of this side is net::SocketError::closedLocally, a transport
// failure like any other.

namespace vantely::net {

class TCPConnection : public std::enable_shared_from_this<TCPConnection> {
public:
    using Socket = runtime::asio::ip::tcp::socket;

    /// Adopts a connected socket whose executor is a strand of its own.
    static std::shared_ptr<TCPConnection> adopt(Socket socket);
    /// Connects to `endpoint`; throws boost::system::system_error, or
    /// TaskCancelled when the connecting task is cancelled.
    static runtime::asio::awaitable<std::shared_ptr<TCPConnection>> connect(
        const runtime::asio::any_io_executor& executor, const runtime::asio::ip::tcp::endpoint& endpoint);

    TCPConnection(const TCPConnection&) = delete;
    TCPConnection& operator=(const TCPConnection&) = delete;

    /// The next 1 to `maximumLength` bytes; nothing once the peer has finished
    /// sending. Throws boost::system::system_error when the connection failed
    /// or was closed (SocketError::closedLocally by this side). One receive at
    /// a time: a socket read takes up to readAheadLength bytes, and the next
    /// receives are served from what it left.
    runtime::asio::awaitable<std::optional<Bytes>> receive(std::size_t maximumLength);
    /// Writes all the bytes, in as few system calls as the kernel takes them;
    /// throws as receive does.
    runtime::asio::awaitable<void> send(Bytes bytes);
    /// Tells the peer that nothing more follows (shutdown for sending).
    runtime::asio::awaitable<void> finishWrites();
    /// Closes the socket on its strand, ending pending operations; any
    /// thread, any number of times.
    void close();

    std::uint16_t localPort() const { return localPort_; }
    /// The kernel's buffer fill of the connection now; nothing once closed.
    /// Any thread.
    std::optional<TransportBufferCounters> bufferCounters() const;

private:
    explicit TCPConnection(Socket socket);

    /// The most one socket read takes: a local connection then costs one
    /// system call and one wake-up for many of its callers' chunks.
    static constexpr std::size_t readAheadLength = 1 << 20;

    /// Starts a socket operation on the socket's strand for the awaiting task.
    template <class Start>
    runtime::asio::awaitable<std::optional<std::size_t>> onStrand(Start start);

    runtime::asio::any_io_executor strand_;
    Socket socket_;
    std::uint16_t localPort_ = 0;
    /// Set by close(), before the socket is closed on its strand.
    std::atomic<bool> closed_{false};
    /// Bytes read from the socket and not yet received, at
    /// [readFrom_, readTo_): touched by the one receive in flight only, so
    /// its room is cleared once and never again.
    Bytes readAhead_;
    std::size_t readFrom_ = 0, readTo_ = 0;
    /// The socket's descriptor for the buffer counters, read off the strand;
    /// -1 (under the mutex) before the socket is closed, so a reused number
    /// is never asked.
    mutable std::mutex descriptorMutex_;
    int descriptor_ = -1;
};

/// A listening socket on 127.0.0.1; port 0 lets the kernel choose.
class TCPLoopbackListener {
public:
    TCPLoopbackListener(const runtime::asio::any_io_executor& executor, std::uint16_t port = 0);

    std::uint16_t port() const { return port_; }
    /// The next incoming connection, on a strand of its own; TaskCancelled
    /// when the accepting task is cancelled.
    runtime::asio::awaitable<std::shared_ptr<TCPConnection>> accept();

private:
    runtime::asio::any_io_executor executor_;
    runtime::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
};

}  // namespace vantely::net
