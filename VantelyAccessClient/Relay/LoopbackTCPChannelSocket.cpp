/*
 * Prepares loopback descriptors and wraps each in an Asio socket whose waits and closing are
 * posted to one strand. Since requests are queued there in turn, a wait posted after a close finds
 * the socket shut and is dropped, and callers on other threads never touch the Asio socket
 * directly.
 */
#include "VantelyAccessClient/Relay/LoopbackTCPChannelSocket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

constexpr int loopbackBufferBytes = 65536;

bool setOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

// F_SETFL replaces all the status flags, so others set earlier are cleared. The chain stops at the
// first failure and leaves the earlier settings applied.
void configureLoopbackSocket(int fd) {
    // Nothing on loopback is worth a SIGPIPE: sends pass MSG_NOSIGNAL instead
    // of a socket option, which Linux lacks.
    bool configured = ::fcntl(fd, F_SETFL, O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 &&
                      setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1) &&
                      setOption(fd, SOL_SOCKET, SO_RCVBUF, loopbackBufferBytes) &&
                      setOption(fd, SOL_SOCKET, SO_SNDBUF, loopbackBufferBytes);
    if (!configured) throw PeerTLSFailure(PeerTLSError::unavailable);
}

std::shared_ptr<LoopbackSocketReactor> LoopbackSocketReactor::adopt(int fd, const asio::any_io_executor& executor) {
    try {
        // If the constructor cannot register the descriptor, the Asio socket has not taken it
        // over, so it is closed below.
        return std::shared_ptr<LoopbackSocketReactor>(new LoopbackSocketReactor(fd, asio::make_strand(executor)));
    } catch (const boost::system::system_error&) {
        ::close(fd);
        throw PeerTLSFailure(PeerTLSError::unavailable);
    }
}

// `strand_` must stay declared before `socket_`, which is built from it.
LoopbackSocketReactor::LoopbackSocketReactor(int fd, asio::any_io_executor strand)
    : fd_(fd), strand_(std::move(strand)), socket_(strand_, asio::ip::tcp::v4(), fd) {}

void LoopbackSocketReactor::awaitReadable(std::function<void()> ready) {
    await(asio::socket_base::wait_read, std::move(ready));
}

void LoopbackSocketReactor::awaitWritable(std::function<void()> ready) {
    await(asio::socket_base::wait_write, std::move(ready));
}

void LoopbackSocketReactor::await(asio::socket_base::wait_type direction, std::function<void()> ready) {
    // `self` keeps the reactor alive until the posted step has run; the wait itself holds only
    // `ready`, so it does not prolong the reactor's life.
    asio::post(strand_, [self = shared_from_this(), direction, ready = std::move(ready)]() mutable {
        if (!self->socket_.is_open()) return;
        self->socket_.async_wait(direction, [ready = std::move(ready)](boost::system::error_code error) {
            // Any other error is left for the next system call to report.
            if (error != asio::error::operation_aborted) ready();
        });
    });
}

void LoopbackSocketReactor::close() {
    // The shared pointer matters here: a channel being destroyed drops its own right after this
    // call, before the strand gets to close the descriptor.
    asio::post(strand_, [self = shared_from_this()] { self->closeOnStrand(); });
}

void LoopbackSocketReactor::closeOnStrand() {
    boost::system::error_code ignored;
    // Aborts pending waits, whose handlers then skip `ready`. The error-code overload does not
    // throw, and closing again is harmless.
    socket_.close(ignored);
}

}  // namespace vantely
