#pragma once

#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Runtime/Asio.hpp"

// The reactor side of a loopback TCP socket, shared by the loopback channel
// and the one-shot relay listener: readiness waits that run on one strand
// (the socket's serial queue), and the descriptor closed exactly once, on
// that strand, so no wait or system call of the strand ever meets a closed
// or reused descriptor.

namespace vantely {

/// Sets up a loopback socket the way every one of ours is: exactly
/// non-blocking, close-on-exec, TCP_NODELAY, 64 KiB buffers each way.
/// PeerTLSError::unavailable when any option cannot be set (the descriptor
/// stays open: the caller owns it).
void configureLoopbackSocket(int fd);

class LoopbackSocketReactor : public std::enable_shared_from_this<LoopbackSocketReactor> {
public:
    /// Takes ownership of `fd` (closed here when this fails:
    /// PeerTLSError::unavailable). The strand is made over `executor`.
    static std::shared_ptr<LoopbackSocketReactor> adopt(int fd, const runtime::asio::any_io_executor& executor);

    int fd() const { return fd_; }
    const runtime::asio::any_io_executor& strand() const { return strand_; }

    /// Calls `ready` on the strand once the socket is readable (writable),
    /// at once when it already is; never once the socket has been closed.
    /// One wait per direction at a time: the callers keep track.
    void awaitReadable(std::function<void()> ready);
    void awaitWritable(std::function<void()> ready);

    /// Closes the descriptor on the strand; pending waits end without
    /// calling back. Any thread; idempotent.
    void close();
    /// The same, for a caller already on the strand: closed before it returns.
    void closeOnStrand();

private:
    LoopbackSocketReactor(int fd, runtime::asio::any_io_executor strand);
    void await(runtime::asio::socket_base::wait_type direction, std::function<void()> ready);

    const int fd_;
    runtime::asio::any_io_executor strand_;
    runtime::asio::ip::tcp::socket socket_;
};

}  // namespace vantely
