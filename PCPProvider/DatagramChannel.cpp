/*
 * Exchanges UDP datagrams with one remote endpoint and delivers what happens as a stream of
 * events. start, send and stop post their work to the strand queue_, which alone opens, reads and
 * closes the socket, so those steps do not overlap. Once open has yielded Ready, receiveNext waits
 * for readability and received drains the socket in batches, until an error or stop ends the loop.
 * Posted steps and the pending wait hold a shared pointer, which keeps the channel alive until
 * they have run.
 */
#include "PCPProvider/DatagramChannel.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>

#include "Platform/Net/FileDescriptor.hpp"
#include "PortMappingNetwork/AddressBridging.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using boost::system::error_code;

/// Larger than any UDP payload over IPv4, so a datagram arrives whole (and one
/// beyond the decoder's bound stays beyond it).
constexpr std::size_t receiveBufferSize = 64 * 1024;

// Errors that say no route or local address exists at present; open() reports them as Waiting
// instead of Failed.
bool meansNoPath(int code) { return code == ENETUNREACH || code == EHOSTUNREACH || code == EADDRNOTAVAIL; }

/// The socket's errno outcome of opening: the descriptor, or the errno.
struct Opened {
    int descriptor = -1;
    int error = 0;
};

Opened openConnected(const SocketAddress& local, const SocketAddress& remote,
                     const std::optional<NWInterface>& interface) {
    // Non-blocking, because received() reads until the socket reports that it would block. In the
    // error returns below, errno is copied into the result before this object is destroyed, so
    // closing cannot change it.
    net::FileDescriptor socket(::socket(remote.storage.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return {-1, errno};
    // Keeps the traffic on this interface whatever the routing table prefers.
    if (interface && ::setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, interface->name.c_str(),
                                  static_cast<socklen_t>(interface->name.size())) != 0)
        return {-1, errno};
    if (::bind(socket.get(), local.get(), local.length) != 0) return {-1, errno};
    // Sends nothing on UDP. It fixes the peer, so datagrams from other senders are not delivered
    // and a port-unreachable answer shows up as ECONNREFUSED.
    if (::connect(socket.get(), remote.get(), remote.length) != 0) return {-1, errno};
    // The duplicate refers to the same non-blocking socket and stays open when `socket` goes out
    // of scope; the caller must close it.
    const int descriptor = ::dup(socket.get());
    if (descriptor < 0) return {-1, errno};
    return {descriptor, 0};
}

}  // namespace

// Exists only once a socket has been opened. The buffer is reused for each read, so keep() copies
// out what it delivers.
struct DatagramChannel::Connection {
    explicit Connection(asio::strand<asio::any_io_executor> strand) : socket(std::move(strand)) {}
    asio::ip::udp::socket socket;
    Bytes buffer = Bytes(receiveBufferSize);
};

std::shared_ptr<DatagramChannel> DatagramChannel::make(const asio::any_io_executor& executor,
                                                       InternetAddress localAddress, InternetAddress remoteAddress,
                                                       std::uint16_t remotePort, std::optional<NWInterface> interface) {
    // The channel needs a shared owner from the beginning: start, send, stop and next call
    // shared_from_this(), which throws without one.
    return std::shared_ptr<DatagramChannel>(
        new DatagramChannel(executor, localAddress, remoteAddress, remotePort, std::move(interface)));
}

DatagramChannel::DatagramChannel(const asio::any_io_executor& executor, InternetAddress localAddress,
                                 InternetAddress remoteAddress, std::uint16_t remotePort,
                                 std::optional<NWInterface> interface)
    : queue_(asio::make_strand(executor)),
      localAddress_(localAddress),
      remoteAddress_(remoteAddress),
      remotePort_(remotePort),
      interface_(std::move(interface)) {}

DatagramChannel::~DatagramChannel() = default;

void DatagramChannel::start() {
    asio::post(queue_, [self = shared_from_this()] { self->open(); });
}

void DatagramChannel::send(Bytes datagram) {
    asio::post(queue_, [self = shared_from_this(), datagram = std::move(datagram)] {
        // The strand runs posts in order, so send() may directly follow start(). With no
        // connection, as after a failed open(), the datagram is dropped.
        if (!self->connection_) return;
        // Fire and forget: a lost request is retransmitted by the session.
        error_code ignored;
        self->connection_->socket.send(asio::buffer(datagram), 0, ignored);
    });
}

void DatagramChannel::stop() {
    // Set before the post so that a batch already being read stops at its next datagram instead of
    // holding up close().
    stopped_ = true;
    asio::post(queue_, [self = shared_from_this()] { self->close(); });
}

asio::awaitable<std::optional<DatagramChannel::Event>> DatagramChannel::next() {
    auto self = shared_from_this();
    auto taking = events_.next();
    auto event = co_await std::move(taking);
    // Makes room under the limit that keep() enforces; other events are not counted.
    if (event && std::holds_alternative<Event::Datagram>(event->value)) --unread_;
    co_return event;
}

std::optional<std::pair<InternetAddress, std::uint16_t>> DatagramChannel::localEndpoint() const {
    // Returns a copy made under the lock, since the strand sets and clears the endpoint. Empty
    // until open() has bound the socket and again after close().
    return boundEndpoint_.withLock([](const auto& endpoint) { return endpoint; });
}

void DatagramChannel::open() {
    // stop() may have been handled before start().
    if (closed_) return;
    // Only an IPv6 address carries the interface, as its scope (a link-local router needs it).
    auto local = socketAddress(localAddress_, 0, interface_);
    auto remote = socketAddress(remoteAddress_, remotePort_, interface_);
    Opened opened = openConnected(local, remote, interface_);
    if (opened.descriptor < 0) {
        // Neither outcome is retried here, and connection_ stays empty.
        if (meansNoPath(opened.error))
            events_.yield({Event::Waiting{opened.error}});
        else
            events_.yield({Event::Failed{opened.error}});
        return;
    }
    connection_ = std::make_unique<Connection>(queue_);
    const auto family = remote.storage.ss_family == AF_INET6 ? asio::ip::udp::v6() : asio::ip::udp::v4();
    error_code error;
    connection_->socket.assign(family, opened.descriptor, error);
    // A failed assign does not take the descriptor over, so it is closed by hand; after success
    // the socket object owns it.
    if (error) {
        ::close(opened.descriptor);
        connection_.reset();
        events_.yield({Event::Failed{error.value()}});
        return;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    // Binding to port 0 let the system pick the port, so it is read back here. If that fails, the
    // channel still works but localEndpoint() stays empty.
    if (::getsockname(opened.descriptor, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
        if (auto address = internetAddress(reinterpret_cast<const sockaddr*>(&bound), boundLength)) {
            const std::uint16_t port = bound.ss_family == AF_INET6
                                           ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                                           : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
            boundEndpoint_.withLock([&](auto& endpoint) { endpoint = std::pair{*address, port}; });
        }
    }
    // Comes after the endpoint is stored, so a reader of Ready can ask for it, and before reading
    // starts, so it precedes any datagram.
    events_.yield({Event::Ready{}});
    receiveNext();
}

void DatagramChannel::receiveNext() {
    if (closed_ || !connection_) return;
    // Waits for readability only, leaving the read itself to received(), which needs MSG_TRUNC and
    // takes several datagrams per wakeup.
    connection_->socket.async_wait(asio::ip::udp::socket::wait_read,
                                   asio::bind_executor(queue_, [self = shared_from_this()](const error_code& error) {
                                       if (self->closed_) return;
                                       if (error) {
                                           if (!self->stopped_) self->events_.yield({Event::Failed{error.value()}});
                                           return;
                                       }
                                       self->received();
                                   }));
}

void DatagramChannel::received() {
    // A batch taken up again may find the channel closed.
    if (closed_) return;
    // The bound lets other work on the strand, such as a send, run between batches under heavy
    // traffic.
    for (int read = 0; read < receiveBatch; ++read) {
        if (stopped_) return;
        // MSG_TRUNC: the length is the datagram's own, even past the buffer.
        const ssize_t length = ::recv(connection_->socket.native_handle(), connection_->buffer.data(),
                                      connection_->buffer.size(), MSG_TRUNC);
        if (length < 0) {
            const int code = errno;
            // A port-unreachable answer to an earlier request: the router may yet listen.
            if (code == ECONNREFUSED || code == EINTR) continue;
            // The socket is drained, so wait for the next datagram instead of posting another
            // batch.
            if (code == EAGAIN || code == EWOULDBLOCK) return receiveNext();
            // Reading ends here, as no new wait is started.
            if (!stopped_) events_.yield({Event::Failed{code}});
            return;
        }
        // On UDP a length of zero is an empty datagram, not the end of the stream; it is skipped.
        if (length > 0) keep(static_cast<std::size_t>(length));
    }
    // More may be waiting: read on behind what the strand holds, stop() among it.
    asio::post(queue_, [self = shared_from_this()] { self->received(); });
}

void DatagramChannel::keep(std::size_t length) {
    // When the reader falls behind, new datagrams are dropped and those already queued are kept.
    if (unread_ >= unreadDatagramLimit) return;
    ++unread_;
    // The reported length can exceed what was stored: of 70000 bytes, only the 65536 in the buffer
    // can be copied.
    const auto kept = std::min(length, connection_->buffer.size());
    events_.yield({Event::Datagram{Bytes(connection_->buffer.begin(), connection_->buffer.begin() + kept)}});
}

void DatagramChannel::close() {
    // Repeated stop() calls yield a single Cancelled.
    if (closed_) return;
    // Set before the socket closes, so the wait handler that closing wakes returns without
    // yielding an event.
    closed_ = true;
    if (connection_) {
        error_code ignored;
        connection_->socket.close(ignored);
    }
    boundEndpoint_.withLock([](auto& endpoint) { endpoint.reset(); });
    // The last event: steps that run later see closed_ and yield nothing.
    events_.yield({Event::Cancelled{}});
    events_.finish();
}

}  // namespace vantely
