/*
 * Sends each HTTP/1.1 request on a connection of its own, over plain TCP or TLS, and hands back
 * the response. start() builds the message, waits for a slot, creates an exchange with two
 * deadline tasks and awaits begin(), which dials, writes and reads the head; the caller then pulls
 * the body through the response. Deadlines reach the exchange from tasks outside its strand, so
 * the last progress and the timeout flag are atomic. Head and body share one parser and one read
 * buffer, so status and body may be asked for only after begin() has succeeded.
 */
#include "Platform/Net/HTTP/HTTPClient.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <type_traits>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/Net/HTTP/HTTPError.hpp"
#include "Platform/Net/HTTP/RequestSlots.hpp"
#include "Platform/Net/HTTP/ServerTLSContext.hpp"
#include "Platform/Net/HTTP/ServiceDial.hpp"
#include "Platform/Net/HTTP/ServiceTarget.hpp"
#include "Platform/Net/HTTP/ThrowIfFailed.hpp"
#include "Platform/Net/HTTP/StrandedOperations.hpp"
#include "Platform/Net/SocketError.hpp"
#include "Platform/Net/UnforwardedAwait.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::net::http {
namespace {

namespace asio = runtime::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

/// The response head may be this long (Beast's own default).
constexpr std::size_t headLimit = 8192;
/// What is read from the socket at a time, ahead of the parser.
constexpr std::size_t readAhead = 16384;

/// One request and its response on a connection of its own. Its socket is
/// touched only on its strand.
class Exchange : public std::enable_shared_from_this<Exchange> {
public:
    Exchange(const asio::any_io_executor& executor, ServiceTarget target, runtime::Clock clock)
        : operations_(asio::make_strand(executor)), target_(std::move(target)), clock_(std::move(clock)) {}
    virtual ~Exchange() = default;

    /// Dials, sends the request and reads the response head.
    virtual asio::awaitable<void> begin(beast::http::request<beast::http::vector_body<std::uint8_t>> request) = 0;
    virtual asio::awaitable<Bytes> readBody(std::size_t limit) = 0;

    unsigned status() const { return parser_.get().result_int(); }
    // Empty when the response states no Content-Length, as with a chunked body.
    std::optional<std::uint64_t> declaredLength() const {
        auto length = parser_.content_length();
        return length ? std::optional<std::uint64_t>(*length) : std::nullopt;
    }

    /// Ends the exchange and closes its socket; any thread, any number of times.
    void cancel() {
        // The end is marked at once on the calling thread, but the socket may only be touched on
        // the strand, so closing it is posted. The captured pointer keeps the exchange alive until
        // that has run, which requires that a shared_ptr owns it.
        operations_.end();
        asio::post(operations_.strand(), [self = shared_from_this()] { self->closeSocket(); });
    }

    /// What a timeout does: the exchange ends, and its waiters learn why.
    void expire() {
        // Set before cancel(), so that a waiter woken by the closing already finds the flag and
        // reports a timeout.
        timedOut_ = true;
        cancel();
    }

    const runtime::Clock& clock() const { return clock_; }
    runtime::ContinuousInstant lastProgress() const { return lastProgress_.load(); }

protected:
    virtual void closeSocket() = 0;

    // Pushes back the idle deadline. It is called after each completed step: the dial, the TLS
    // handshake, the written request, the whole head and each piece of the body.
    void progressed() { lastProgress_ = clock_.now(); }

    /// Runs the strand work for the awaiting task; a closed exchange that
    /// timed out reports the timeout.
    template <class T>
    asio::awaitable<T> onStrand(asio::awaitable<T> operation) {
        auto self = shared_from_this();
        // Named, not a temporary of the co_await: g++ 12 destroys those twice.
        auto running = operations_.run(self, [self] { self->cancel(); }, std::move(operation));
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(running);
                co_return;
            } else {
                T value = co_await std::move(running);
                co_return value;
            }
        } catch (const boost::system::system_error& error) {
            // Only a local close after expire() is translated. A close through cancel() alone
            // keeps its own error, and so does a network failure, even one that came before the
            // timeout.
            if (!(timedOut_ && error.code() == SocketError::closedLocally)) throw;
        }
        throw boost::system::system_error(HTTPError::timedOut);
    }

    /// Reads the body a piece at a time, never holding more than one byte
    /// over the limit.
    template <class Stream>
    asio::awaitable<Bytes> readBodyFrom(Stream& stream, std::size_t limit) {
        Bytes body;
        Bytes piece(readAhead);
        while (!parser_.is_done()) {
            operations_.throwIfEnded();
            // One byte more than the limit is allowed in, because that byte proves the body too
            // long. With a limit of 10 the first read has room for 11 bytes, and after 8 have
            // arrived the next has room for 3; a body of exactly 10 passes.
            std::size_t room = std::min(piece.size(), limit + 1 - body.size());
            // Set again for every read, since the parser moves the pointer on and lowers the size
            // as it fills the piece.
            parser_.get().body().data = piece.data();
            parser_.get().body().size = room;
            error_code error;
            co_await beast::http::async_read_some(stream, buffer_, parser_, unforwarded(error));
            // Beast reports a filled piece this way; it only means that the next pass must supply
            // room again.
            if (error == beast::http::error::need_buffer) error = {};
            throwIfFailed(error);
            // The size now holds the room left over: 16384 offered and 4384 left means 12000 bytes
            // received.
            std::size_t received = room - parser_.get().body().size;
            body.insert(body.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(received));
            if (body.size() > limit) {
                // Called directly, as this already runs on the strand. The rest of the body is
                // never read, so the connection is of no further use.
                closeSocket();
                throw boost::system::system_error(HTTPError::bodyTooLarge);
            }
            progressed();
        }
        co_return body;
    }

    // Writes the request and reads up to the end of the head. Body bytes that arrive together with
    // the head stay in buffer_, where readBodyFrom() picks them up first. The limits must be set
    // before the first read, since the parser applies them while parsing.
    template <class Stream>
    asio::awaitable<void> exchangeHead(Stream& stream,
                                       beast::http::request<beast::http::vector_body<std::uint8_t>> request) {
        error_code error;
        co_await beast::http::async_write(stream, request, unforwarded(error));
        throwIfFailed(error);
        progressed();
        parser_.header_limit(headLimit);
        // The caller judges the declared length; the body has its own limit.
        parser_.body_limit(boost::none);
        co_await beast::http::async_read_header(stream, buffer_, parser_, unforwarded(error));
        throwIfFailed(error);
        progressed();
    }

    StrandedOperations operations_;
    ServiceTarget target_;

private:
    runtime::Clock clock_;
    // Starts at construction, so the dial counts against the idle timeout too. It reads clock_,
    // which therefore has to be declared before it.
    std::atomic<runtime::ContinuousInstant> lastProgress_{clock_.now()};
    std::atomic<bool> timedOut_{false};
    // Capped at 24576 bytes, room for a head at its limit plus one read ahead.
    beast::flat_buffer buffer_{headLimit + readAhead};
    beast::http::response_parser<beast::http::buffer_body> parser_;
};

// Supplies the stream, and with it the choice between TCP and TLS, to the steps that the base
// class shares. The order of members matters: makeStream() runs in the constructor and
// dereferences tls_, so tls_ has to be declared before stream_.
template <class Stream>
class StreamExchange final : public Exchange {
public:
    static constexpr bool secure = !std::is_same_v<Stream, tcp::socket>;

    StreamExchange(const asio::any_io_executor& executor, ServiceTarget target, runtime::Clock clock)
        : Exchange(executor, std::move(target), std::move(clock)),
          resolver_(operations_.strand()),
          tls_(secure ? makeServerVerifyingContext() : nullptr),
          stream_(makeStream()) {}

    asio::awaitable<void> begin(beast::http::request<beast::http::vector_body<std::uint8_t>> request) override {
        co_await onStrand(beginOnStrand(std::move(request)));
    }

    asio::awaitable<Bytes> readBody(std::size_t limit) override {
        Bytes body = co_await onStrand(readBodyFrom(stream_, limit));
        co_return body;
    }

private:
    Stream makeStream() {
        if constexpr (secure) return Stream(operations_.strand(), *tls_);
        else return Stream(operations_.strand());
    }

    tcp::socket& socket() { return beast::get_lowest_layer(stream_); }

    // Cancelling the resolver ends a lookup still under way before there is a connection, and
    // closing the socket aborts pending reads and writes. The error is dropped, so closing a
    // socket that is not open does no harm.
    void closeSocket() override {
        resolver_.cancel();
        error_code ignored;
        socket().close(ignored);
    }

    // For TLS the handshake has to finish before exchangeHead() writes, as the request must travel
    // encrypted.
    asio::awaitable<void> beginOnStrand(beast::http::request<beast::http::vector_body<std::uint8_t>> request) {
        co_await dialService(socket(), resolver_, target_, std::nullopt, operations_.ended());
        progressed();
        if constexpr (secure) {
            co_await secureService(stream_, target_);
            progressed();
        }
        co_await exchangeHead(stream_, std::move(request));
    }

    tcp::resolver resolver_;
    std::shared_ptr<ssl::context> tls_;
    Stream stream_;
};

/// Sleeps until the exchange made no progress for `idle`.
asio::awaitable<void> idleFor(const Exchange& exchange, runtime::Clock::duration idle) {
    // Progress made during a sleep moves the deadline, so it is worked out again after each one.
    // With an idle time of 60 s and progress at 50 s, the sleep ends at 60 s, finds the deadline
    // at 110 s and sleeps 50 s more.
    for (;;) {
        auto deadline = exchange.lastProgress() + idle;
        auto now = exchange.clock().now();
        if (now >= deadline) co_return;
        auto sleep = exchange.clock().sleep(deadline - now);
        co_await std::move(sleep);
    }
}

/// The request's two timeouts, each a task that ends the exchange when it comes.
std::vector<runtime::Task<void>> deadlinesOf(const asio::any_io_executor& executor,
                                             const std::shared_ptr<Exchange>& exchange,
                                             const HTTPClientOptions& options) {
    // The first deadline moves with progress; the second is fixed from the moment it is spawned,
    // however well the transfer goes. Both go on while the caller holds the response, so waiting
    // too long before reading the body also ends the exchange.
    std::vector<runtime::Task<void>> deadlines;
    deadlines.push_back(runtime::spawn(executor, [exchange, idle = options.requestTimeout]() -> asio::awaitable<void> {
        co_await idleFor(*exchange, idle);
        exchange->expire();
    }));
    deadlines.push_back(runtime::spawn(executor, [exchange, limit = options.resourceTimeout]() -> asio::awaitable<void> {
        auto sleep = exchange->clock().sleep(limit);
        co_await std::move(sleep);
        exchange->expire();
    }));
    return deadlines;
}

/// The caller's handle: holds the request's slot, its deadlines and its
/// connection, and ends all three when destroyed.
class ExchangeResponse final : public HTTPResponse {
public:
    // The base class is initialised first, so status and length are read before the pointer is
    // moved into exchange_.
    ExchangeResponse(std::shared_ptr<Exchange> exchange, std::unique_ptr<RequestSlots::Slot> slot,
                     std::vector<runtime::Task<void>> deadlines)
        : HTTPResponse(exchange->status(), exchange->declaredLength()),
          exchange_(std::move(exchange)),
          slot_(std::move(slot)),
          deadlines_(std::move(deadlines)) {}

    // Does not wait for the socket to close, as that is posted to the strand. Until this runs the
    // slot stays taken, even if the body has been read to its end.
    ~ExchangeResponse() override { endExchange(exchange_, deadlines_); }

    asio::awaitable<Bytes> readBody(std::size_t limit) override {
        Bytes body = co_await exchange_->readBody(limit);
        co_return body;
    }

    // Static so that start() can clean up the same way when begin() fails and no response exists
    // yet.
    static void endExchange(const std::shared_ptr<Exchange>& exchange, const std::vector<runtime::Task<void>>& deadlines) {
        for (const auto& deadline : deadlines) deadline.cancel();
        exchange->cancel();
    }

private:
    std::shared_ptr<Exchange> exchange_;
    std::unique_ptr<RequestSlots::Slot> slot_;
    std::vector<runtime::Task<void>> deadlines_;
};

std::shared_ptr<Exchange> makeExchange(const asio::any_io_executor& executor, ServiceTarget target,
                                       runtime::Clock clock) {
    if (target.secure)
        return std::make_shared<StreamExchange<ssl::stream<tcp::socket>>>(executor, std::move(target), std::move(clock));
    return std::make_shared<StreamExchange<tcp::socket>>(executor, std::move(target), std::move(clock));
}

}  // namespace

// The slot count is read from options_, the moved-to member, so options_ has to be declared before
// slots_.
HTTPClient::HTTPClient(asio::any_io_executor executor, HTTPClientOptions options)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      slots_(std::make_shared<RequestSlots>(options_.maximumConcurrentRequests)) {}

asio::awaitable<std::unique_ptr<HTTPResponse>> HTTPClient::start(HTTPRequest request) const {
    // The message is complete before a slot is awaited, so a request that cannot be built throws
    // without taking one.
    ServiceTarget target = ServiceTarget::http(request.url);
    beast::http::request<beast::http::vector_body<std::uint8_t>> message;
    message.method_string(request.method);
    message.target(target.resource);
    message.version(11);
    message.set(beast::http::field::host, target.hostHeader());
    for (const auto& [name, value] : request.headers) message.insert(name, value);
    message.body() = std::move(request.body);
    // Derives Content-Length from the body, so it has to come after the body is set.
    message.prepare_payload();

    // Waiting here counts against neither timeout, since the exchange and its deadlines are
    // created only afterwards.
    std::unique_ptr<RequestSlots::Slot> slot = co_await slots_->acquire();
    auto exchange = makeExchange(executor_, std::move(target), options_.clock);
    std::vector<runtime::Task<void>> deadlines = deadlinesOf(executor_, exchange, options_);
    std::exception_ptr failure;
    try {
        auto beginning = exchange->begin(std::move(message));
        co_await std::move(beginning);
    } catch (...) {
        failure = std::current_exception();
    }
    // Without this the deadline tasks would keep their hold on the failed exchange. The slot is
    // given up as the exception leaves the coroutine.
    if (failure) {
        ExchangeResponse::endExchange(exchange, deadlines);
        std::rethrow_exception(failure);
    }
    co_return std::make_unique<ExchangeResponse>(std::move(exchange), std::move(slot), std::move(deadlines));
}

}  // namespace vantely::net::http
