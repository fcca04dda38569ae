/*
 * Carries one TCP connection to a router, bound to the approved link's interface and local
 * address, and reports its progress as exchange events. Connecting opens the socket, so it comes
 * before sending and receiving; starting only arms the deadline that later stops the stream.
 * Socket work runs on one strand, while the started, stopped and expired flags sit behind a lock
 * and can be read from elsewhere. Stopping is final: it closes the socket, and operations still
 * running then yield nothing instead of an event.
 */
#include "UPnPProvider/RouterStream.hpp"

#include <sys/socket.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely {

namespace asio = runtime::asio;
using asio::ip::tcp;

namespace {

tcp::endpoint socketEndpoint(const TransportAddress& address) {
    if (auto ipv4 = address.address.ipv4()) return {asio::ip::address_v4(*ipv4), address.port};
    return {asio::ip::address_v6(address.address.ipv6Bytes()), address.port};
}

std::optional<TransportAddress> transportAddress(const tcp::endpoint& endpoint) {
    auto ip = endpoint.address();
    if (ip.is_v4()) return TransportAddress{InternetAddress::fromIPv4(ip.to_v4().to_uint()), endpoint.port()};
    auto bytes = ip.to_v6().to_bytes();
    auto address = InternetAddress::fromIPv6Bytes(ByteView(bytes.data(), bytes.size()));
    if (!address) return std::nullopt;
    return TransportAddress{*address, endpoint.port()};
}

/// A connection the network refuses for now, rather than one that broke.
bool isWaiting(const boost::system::error_code& error) {
    return error == asio::error::connection_refused || error == asio::error::network_unreachable ||
           error == asio::error::host_unreachable || error == asio::error::timed_out;
}

}  // namespace

// The socket takes the strand as its executor, so completions of its asynchronous operations run
// there too.
RouterStream::RouterStream(const asio::any_io_executor& executor, const ApprovedLink& link, TransportAddress remote,
                           runtime::Clock clock)
    : strand_(asio::make_strand(executor)),
      interface_(link.systemInterface()),
      localAddress_(link.localAddress()),
      remote_(remote),
      clock_(std::move(clock)),
      socket_(strand_) {}

// Ownership by a shared pointer is required: the deadline, the posted close and the operations
// obtain their references through weak_from_this and shared_from_this.
std::shared_ptr<RouterStream> RouterStream::make(const asio::any_io_executor& executor, const ApprovedLink& link,
                                                 TransportAddress remote, runtime::Clock clock) {
    return std::shared_ptr<RouterStream>(new RouterStream(executor, link, remote, std::move(clock)));
}

void RouterStream::start(runtime::Clock::duration timeout) {
    // Only the first start arms a deadline. A second one does not extend it, and one after a stop
    // does nothing.
    bool starting = lifecycle_.withLock([](Lifecycle& state) {
        if (state.started || state.stopped) return false;
        state.started = true;
        return true;
    });
    if (!starting) return;
    // The stream, clock and wait are parameters rather than captures because the lambda is a
    // temporary: parameters are kept in the coroutine frame, while captures would dangle once it
    // suspends. The weak pointer lets the stream be destroyed while the deadline sleeps. A
    // negative timeout is raised to zero.
    auto deadline = runtime::spawn(strand_, [](std::weak_ptr<RouterStream> weak, runtime::Clock clock,
                                               runtime::Clock::duration wait) -> asio::awaitable<void> {
        co_await clock.sleep(std::max(wait, runtime::Clock::duration::zero()));
        if (auto stream = weak.lock()) stream->expire();
    }(weak_from_this(), clock_, timeout));
    deadline_.withLock([&](runtime::Task<void>& task) { task = deadline; });
    // A stop between the two steps above found no deadline to disarm.
    if (isStopped()) deadline.cancel();
}

// Marks expiry only if nothing stopped the stream before, so the flag tells a deadline from an
// ordinary stop. The lock is released before stop(), which takes it again.
void RouterStream::expire() {
    bool expiring = lifecycle_.withLock([](Lifecycle& state) {
        if (state.stopped) return false;
        state.expired = true;
        return true;
    });
    if (expiring) stop();
}

void RouterStream::stop() {
    bool stopping = lifecycle_.withLock([](Lifecycle& state) { return !std::exchange(state.stopped, true); });
    if (!stopping) return;
    // The task is copied out so that cancelling it happens without the lock held.
    deadline_.withLock([](runtime::Task<void>& task) { return task; }).cancel();
    // The close is posted because the socket may be in use on the strand; the captured pointer
    // keeps the stream alive until it has run.
    asio::post(strand_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
    });
}

bool RouterStream::isExpired() const {
    return lifecycle_.withLock([](const Lifecycle& state) { return state.expired; });
}

bool RouterStream::isStopped() const {
    return lifecycle_.withLock([](const Lifecycle& state) { return state.stopped; });
}

template <class T>
asio::awaitable<std::optional<T>> RouterStream::onStrand(asio::awaitable<std::optional<T>> operation) {
    // Asio's own cancellation is kept out: in this Asio its forwarding may
    // outlive the operation. The exchange stops the stream on cancellation,
    // which closes the socket and so ends the operation.
    auto unforwarded = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
    auto result = co_await asio::co_spawn(strand_, std::move(operation), unforwarded);
    // Checked after the operation ends, so an event that completed just as the stream stopped is
    // dropped, as is the error caused by closing the socket.
    if (isStopped()) co_return std::nullopt;
    co_return result;
}

asio::awaitable<std::optional<HTTPExchangeEvent>> RouterStream::connect() {
    return onStrand(connectOnStrand());
}

asio::awaitable<std::optional<HTTPExchangeEvent>> RouterStream::connectOnStrand() {
    auto self = shared_from_this();
    // The flag is set before the close is posted. If the close already ran, this check keeps the
    // socket from being opened again; if the stop comes later, the close waits for the strand
    // until the connect suspends, and then ends it.
    if (isStopped()) co_return std::nullopt;
    boost::system::error_code error;
    auto failed = [&](const char* step) -> HTTPExchangeEvent {
        return HTTPExchangeEvents::Failed{std::string(step) + ": " + error.message()};
    };
    socket_.open(tcp::v4(), error);
    if (error) co_return failed("socket");
    // Only the link's interface: a route elsewhere must not carry the request.
    if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_BINDTODEVICE, interface_.name.c_str(),
                     static_cast<socklen_t>(interface_.name.size())) != 0) {
        error.assign(errno, boost::system::system_category());
        co_return failed("SO_BINDTODEVICE");
    }
    // Port 0 lets the system choose the source port while the source address stays the approved
    // one.
    socket_.bind(socketEndpoint(TransportAddress{localAddress_, 0}), error);
    if (error) co_return failed("bind");
    co_await socket_.async_connect(socketEndpoint(remote_), asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        if (isWaiting(error)) co_return HTTPExchangeEvents::Waiting{error.message()};
        co_return failed("connect");
    }
    // Failing to read an address does not fail the connection; that address is just left empty.
    // Each call overwrites the error, so it is examined before the next one.
    boost::system::error_code unknown;
    auto local = socket_.local_endpoint(unknown);
    std::optional<TransportAddress> localAddress = unknown ? std::nullopt : transportAddress(local);
    auto remote = socket_.remote_endpoint(unknown);
    std::optional<TransportAddress> remoteAddress = unknown ? std::nullopt : transportAddress(remote);
    co_return HTTPExchangeEvents::Ready{localAddress, remoteAddress};
}

asio::awaitable<void> RouterStream::send(Bytes bytes) {
    // The request is held in the coroutine frame, since the buffer only refers to it and must
    // outlive the write. The returned value carries no meaning; it only fits the optional result
    // that onStrand expects. A write error is not reported to the caller.
    auto write = [](std::shared_ptr<RouterStream> self, Bytes request) -> asio::awaitable<std::optional<bool>> {
        boost::system::error_code ignored;
        co_await asio::async_write(self->socket_, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ignored));
        co_return true;
    };
    auto writing = onStrand(write(shared_from_this(), std::move(bytes)));
    co_await std::move(writing);
}

asio::awaitable<std::optional<HTTPExchangeEvent>> RouterStream::receive() {
    return onStrand(receiveOnStrand());
}

asio::awaitable<std::optional<HTTPExchangeEvent>> RouterStream::receiveOnStrand() {
    auto self = shared_from_this();
    Bytes buffer(maximumReceive);
    boost::system::error_code error;
    auto count = co_await socket_.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    // The peer closing its side is a normal end: no bytes, with the end flag set. Other errors
    // become a failure.
    if (error == asio::error::eof) co_return HTTPExchangeEvents::Received{{}, true};
    if (error) co_return HTTPExchangeEvents::Failed{error.message()};
    // Cuts the buffer to what arrived: a read of 300 bytes yields exactly 300, without the unused
    // tail.
    buffer.resize(count);
    co_return HTTPExchangeEvents::Received{std::move(buffer), false};
}

}  // namespace vantely
