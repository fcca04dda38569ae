/*
 * Runs one accepted connection as a chain of coroutines: a TLS handshake if the stream needs one,
 * then a loop that waits for a request, parses its head, matches a route and serves a POST or a
 * WebSocket. HTTP reads and writes run under a time limit whose expiry closes the TCP socket, so a
 * timeout surfaces as an empty result and gets no answer. A bool travels back to the loop and
 * tells it whether another request may follow. A socket route takes over the transport and the
 * bytes already read, so HTTP does not resume after it.
 */
#include "AccessService/Server/ServiceConnection.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "AccessService/Server/BeastServiceSocket.hpp"
#include "AccessService/Server/ConnectionTransport.hpp"
#include "AccessService/Server/ServiceRouting.hpp"
#include "Platform/Net/UnforwardedAwait.hpp"
#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::service {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

using HeadParser = http::request_parser<http::empty_body>;
using BodyParser = http::request_parser<http::vector_body<std::uint8_t>>;

/// How a refused request's connection ends: after the answer, what the
/// client still sends is read and dropped for a moment, so that closing
/// with unread bytes does not reset the connection before the client has
/// read the answer.
constexpr auto connectionLingerTime = 2s;
// 1048576 bytes, or 256 full reads of drainUnread's 4096-byte scratch array; the drain ends at
// this amount or at the time above, whichever comes first.
constexpr std::size_t connectionLingerBytes = 1 << 20;

/// What one read takes in at most: the parser moves body bytes out of the
/// buffer as they come, so a head and one read's worth always fit.
constexpr std::size_t connectionReadBytes = 65536;

// How reading a head or a body came out. After `ended` there is nobody left to answer and the
// connection just closes; the last three are answered through refusalStatus.
enum class RequestReading { complete, ended, headerTooLarge, malformed, bodyTooLarge };

// Callers handle `complete` and `ended` before they ask, so the default stands for `malformed`.
unsigned refusalStatus(RequestReading reading) {
    switch (reading) {
    case RequestReading::headerTooLarge: return 431;
    case RequestReading::bodyTooLarge: return 413;
    default: return 400;
    }
}

// Sorts a Beast result into "answer it" or "just close". The limit errors must be tested before
// the category check, which would otherwise report them as malformed.
RequestReading readingAfter(const boost::system::error_code& error) {
    if (!error) return RequestReading::complete;
    if (error == http::error::header_limit) return RequestReading::headerTooLarge;
    if (error == http::error::body_limit) return RequestReading::bodyTooLarge;
    if (error == http::error::buffer_overflow) return RequestReading::malformed;
    // Errors of Beast's HTTP category mean bytes that do not parse, except the two that report the
    // peer closing: between messages (end_of_stream) or inside one (partial_message). Those two,
    // and errors of other categories such as a reset socket, fall through to `ended`.
    if (error.category() == make_error_code(http::error::end_of_stream).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message) {
        return RequestReading::malformed;
    }
    return RequestReading::ended;
}

bool requestExpectsContinue(const http::request<http::empty_body>& request) {
    return beast::iequals(request[http::field::expect], "100-continue");
}

/// Awaits `operation`, closing the connection when the awaiting task is
/// cancelled (its deadline passed, or the server stops): the operation's
/// own cancellation is never forwarded.
template <class Stream, class T>
asio::awaitable<T> connectionAbortingOnCancel(std::shared_ptr<ConnectionTransport<Stream>> transport,
                                              asio::awaitable<T> operation) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    // The registration lives in this coroutine's frame while the operation runs. Cancelling closes
    // the socket, the pending operation then completes with an error, and its own error handling
    // runs as for a lost connection.
    runtime::CancellationRegistration aborting = token.onCancel([transport] { transport->abort(); });
    co_return co_await std::move(operation);
}

// The state of one connection across its requests. Its coroutines use `this`, so the object must
// outlive run(); runConnectionExchange keeps it in its own frame for that.
template <class Stream>
class ConnectionExchange {
public:
    // The buffer's ceiling follows from the header limit: with the default 8192 bytes it is 8192 +
    // 65536 = 73728.
    ConnectionExchange(std::shared_ptr<ConnectionTransport<Stream>> transport,
                       std::shared_ptr<const ConnectionContext> context)
        : transport_(std::move(transport)),
          context_(std::move(context)),
          buffer_(context_->limits.headerBytes + connectionReadBytes) {}

    asio::awaitable<void> run() {
        // Must come first: answer() and serveSocket() ask this token whether an exception means a
        // stop or a handler's failure.
        token_ = co_await runtime::currentCancellation();
        // Covers the stretches that within() does not guard, above all a running POST handler. It
        // captures the transport rather than `this`.
        stopping_ = token_.onCancel([transport = transport_] { transport->abort(); });
        if constexpr (std::is_same_v<Stream, TLSStream>) {
            auto handshake = within(context_->limits.tlsHandshakeTime, tlsHandshake());
            std::optional<bool> completed = co_await std::move(handshake);
            // Empty means the time ran out, false that the handshake failed; neither leaves a
            // channel to answer on.
            if (!completed || !*completed) co_return;
        }
        for (;;) {
            bool arrived = co_await nextRequestArrived();
            if (!arrived) co_return;
            bool keepAlive = co_await serveRequest();
            if (!keepAlive) co_return;
        }
    }

private:
    // Bounds `operation` by `limit`; the awaited result is empty when the time ran out, and by
    // then the transport has been told to abort. The connection cannot be used for HTTP after such
    // a timeout.
    template <class T>
    asio::awaitable<runtime::Timed<T>> within(runtime::Clock::duration limit, asio::awaitable<T> operation) {
        auto guarded = connectionAbortingOnCancel(transport_, std::move(operation));
        return runtime::withTimeout(context_->clock, limit, std::move(guarded));
    }

    // Lets several steps share one deadline: if the head took 4 of 15 seconds, the body gets 11. A
    // deadline already passed gives zero, not a negative duration.
    runtime::Clock::duration remainingUntil(runtime::ContinuousInstant deadline) const {
        return std::max<runtime::Clock::duration>(deadline - context_->clock.now(), runtime::Clock::duration::zero());
    }

    asio::awaitable<bool> tlsHandshake() {
        boost::system::error_code error;
        co_await transport_->stream().async_handshake(asio::ssl::stream_base::server, net::unforwarded(error));
        co_return !error;
    }

    /// Waits (at most the idle time) for the first bytes of the next request.
    asio::awaitable<bool> nextRequestArrived() {
        // Bytes left over from the previous read belong to a pipelined request. Waiting on the
        // stream here could stall until the idle time, since the client may send nothing more.
        if (buffer_.size() > 0) co_return true;
        auto reading = within(context_->limits.idleTime, readSome());
        std::optional<bool> arrived = co_await std::move(reading);
        co_return arrived && *arrived;
    }

    asio::awaitable<bool> readSome() {
        boost::system::error_code error;
        std::size_t count = co_await transport_->stream().async_read_some(buffer_.prepare(4096), net::unforwarded(error));
        // Only committed bytes become readable, so the head parser finds them in buffer_ before it
        // reads from the stream.
        buffer_.commit(count);
        co_return !error && count > 0;
    }

    asio::awaitable<RequestReading> readHead() {
        boost::system::error_code error;
        co_await http::async_read_header(transport_->stream(), buffer_, *head_, net::unforwarded(error));
        co_return readingAfter(error);
    }

    asio::awaitable<RequestReading> readBody() {
        boost::system::error_code error;
        co_await http::async_read(transport_->stream(), buffer_, *body_, net::unforwarded(error));
        co_return readingAfter(error);
    }

    asio::awaitable<RequestReading> readBefore(runtime::ContinuousInstant deadline,
                                               asio::awaitable<RequestReading> reading) {
        auto timed = within(remainingUntil(deadline), std::move(reading));
        std::optional<RequestReading> outcome = co_await std::move(timed);
        // A timeout counts as `ended`: the socket is being closed, so no status could be
        // delivered.
        co_return outcome.value_or(RequestReading::ended);
    }

    /// One request and its answer; false when the connection ends after it.
    asio::awaitable<bool> serveRequest() {
        // Starts when the first bytes are there, so idle waiting is not charged. It spans the head
        // and then the body or the upgrade; a POST handler's run and the response have no part in
        // it.
        auto deadline = context_->clock.now() + context_->limits.requestTime;
        // A Beast parser handles a single message, so each request needs a fresh one.
        head_.emplace();
        head_->header_limit(static_cast<std::uint32_t>(context_->limits.headerBytes));
        // The route's own bound is checked once the route is known.
        head_->body_limit(std::numeric_limits<std::uint64_t>::max());
        RequestReading headReading = co_await readBefore(deadline, readHead());
        if (headReading == RequestReading::ended) co_return false;
        if (headReading != RequestReading::complete) co_return co_await refuse(refusalStatus(headReading));

        const auto& request = head_->get();
        // Beast writes HTTP/1.1 as 11, so HTTP/1.0 (10) is answered 505 before routing.
        if (request.version() != 11) co_return co_await refuse(505);
        RouteMatch match = matchRoute(context_->routes, request.method_string(), request.target());
        if (const auto* refusal = std::get_if<RouteRefusal>(&match)) co_return co_await refuse(refusal->status);
        if (const auto* socket = std::get_if<SocketMatch>(&match)) {
            co_await serveSocket(*socket, deadline);
            // The WebSocket has used up the connection, whether or not its upgrade succeeded.
            co_return false;
        }
        co_return co_await servePost(*std::get<PostMatch>(match).route, deadline);
    }

    // Checks the declared length, reads the body, runs the handler and writes its answer. The size
    // checks precede the 100-continue reply, so a client that waits for it is refused before it
    // sends the body.
    asio::awaitable<bool> servePost(const PostRoute& route, runtime::ContinuousInstant deadline) {
        auto length = head_->content_length();
        // Without a length or chunked coding there is no telling whether a body follows.
        if (!length && !head_->chunked()) co_return co_await refuse(411);
        // With a bound of 1000, a declared 1001 is refused here. A chunked body declares nothing
        // and is caught by body_limit during the read, which also ends in 413.
        if (length && *length > route.maximumBodyBytes) co_return co_await refuse(413);
        if (requestExpectsContinue(head_->get())) {
            http::response<http::empty_body> proceed{http::status::continue_, 11};
            auto writing = within(remainingUntil(deadline), writeMessage(proceed));
            std::optional<bool> written = co_await std::move(writing);
            if (!written || !*written) co_return false;
        }
        // Carries the parsed head over into a parser that stores the body. head_ is moved from
        // after this, so further lookups must go through body_.
        body_.emplace(std::move(*head_));
        body_->body_limit(route.maximumBodyBytes);
        RequestReading bodyReading = co_await readBefore(deadline, readBody());
        if (bodyReading == RequestReading::ended) co_return false;
        if (bodyReading != RequestReading::complete) co_return co_await refuse(refusalStatus(bodyReading));

        auto& message = body_->get();
        // `message` lives inside body_: the keep-alive flag, target, body and headers must all be
        // taken out before the reset below.
        bool keepAlive = message.keep_alive();
        ServiceRequest request{std::string(message.target()), {}, std::move(message.body()), transport_->remoteAddress()};
        for (const auto& field : message) {
            std::string name(field.name_string());
            // Lower-casing gives handlers one spelling to look for: "Content-Type" arrives as
            // "content-type". The cast to unsigned char matters because tolower is undefined for
            // negative values. Repeated fields stay separate entries.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            request.headers.emplace_back(std::move(name), std::string(field.value()));
        }
        body_.reset();
        ServiceResponse response = co_await answer(route, std::move(request));
        bool written = co_await writeResponse(response, keepAlive);
        co_return written && keepAlive;
    }

    // Runs the route's handler and turns its exception into an empty 500, after which the
    // connection may still be kept alive.
    asio::awaitable<ServiceResponse> answer(const PostRoute& route, ServiceRequest request) {
        try {
            ServiceResponse response = co_await route.handle(std::move(request));
            co_return response;
        } catch (...) {
            // When the server is stopping, the exception has to travel on, or the loop would take
            // the stop for an ordinary failed request.
            if (token_.isCancelled()) throw;
        }
        // The handler's failure stays here: its text may name what the request carried.
        co_return ServiceResponse{500, "text/plain", {}};
    }

    // Upgrades the connection, lends the socket to the route's handler and returns once the socket
    // has ended. The upgrade spends what is left of the request's deadline.
    asio::awaitable<void> serveSocket(const SocketMatch& match, runtime::ContinuousInstant deadline) {
        const auto& request = head_->get();
        bool offered = false;
        // The header may appear several times, so each occurrence is searched for the route's
        // subprotocol; one match is enough.
        auto [first, last] = request.equal_range(http::field::sec_websocket_protocol);
        for (auto field = first; field != last; ++field) {
            offered = offered || offersSubprotocol(field->value(), match.route->subprotocol);
        }
        if (!beast::websocket::is_upgrade(request) || !offered) {
            co_await refuse(400);
            co_return;
        }
        auto socket = std::make_shared<BeastServiceSocket<Stream>>(transport_, context_->limits.tlsHandshakeTime);
        // Whatever followed the request in the buffer are the client's first frames.
        auto accepting =
            within(remainingUntil(deadline), socket->accept(request, match.route->subprotocol, std::move(buffer_)));
        std::optional<bool> accepted = co_await std::move(accepting);
        // accept() has read the request by reference, so the parser can go only now. `request`
        // dangles from here on.
        head_.reset();
        if (!accepted || !*accepted) co_return;

        // The handler owns the socket now: stopping the server closes it as going away.
        stopping_ = token_.onCancel([socket] { socket->close(websocket_close::goingAway); });
        std::uint16_t endCode = websocket_close::normal;
        // A catch block cannot contain co_await, so the exception is stored and the closing is
        // done after the block.
        std::exception_ptr stopped;
        try {
            co_await match.route->handle(socket, match.index);
        } catch (...) {
            if (token_.isCancelled()) stopped = std::current_exception();
            // Sent when the handler threw while the server keeps running; a handler that returns
            // leaves the normal code.
            endCode = websocket_close::internalError;
        }
        if (stopped) {
            // The socket still ends before the server's stop does: nothing of
            // it is left waiting in a loop that is about to stop.
            auto ending = runtime::spawn(transport_->executor(), endSocket(socket, websocket_close::goingAway));
            // Keeps Asio from throwing at the next co_await of this cancelled coroutine, which
            // would skip the wait for `ending`.
            co_await asio::this_coro::throw_if_cancelled(false);
            co_await runtime::joinPastCancellation(ending);
            std::rethrow_exception(stopped);
        }
        co_await endSocket(socket, endCode);
    }

    /// Closes `socket` with `code` and waits for its end. A peer that does not
    /// finish the closing handshake in time (one that reads nothing keeps a
    /// write waiting for ever) is cut off.
    asio::awaitable<void> endSocket(std::shared_ptr<BeastServiceSocket<Stream>> socket, std::uint16_t code) {
        auto closing = within(context_->limits.tlsHandshakeTime, socket->shutDown(code));
        // True when the socket ended within the limit.
        if (co_await std::move(closing)) co_return;
        // The timeout aborted the transport: the write or the close waiting on it ends the socket.
        auto ending = socket->shutDown(code);
        co_await std::move(ending);
    }

    // Takes the message by reference and starts when awaited, so the caller must keep the message
    // in its own frame until the write is done.
    template <class Message>
    asio::awaitable<bool> writeMessage(Message& message) {
        boost::system::error_code error;
        co_await http::async_write(transport_->stream(), message, net::unforwarded(error));
        co_return !error;
    }

    asio::awaitable<bool> writeResponse(const ServiceResponse& answer, bool keepAlive) {
        http::response<http::vector_body<std::uint8_t>> response{static_cast<http::status>(answer.status), 11};
        // An empty refusal carries no Content-Type, while a 200 does even when its body is empty.
        if (!answer.body.empty() || answer.status == 200) {
            response.set(http::field::content_type, answer.contentType);
        }
        response.body() = answer.body;
        response.keep_alive(keepAlive);
        // Derives Content-Length from the body, so it must follow the body's assignment.
        response.prepare_payload();
        // The answer gets a full request time of its own, however long the handler took.
        auto writing = within(context_->limits.requestTime, writeMessage(response));
        std::optional<bool> written = co_await std::move(writing);
        co_return written && *written;
    }

    /// Answers `status` and ends the connection.
    asio::awaitable<bool> refuse(unsigned status) {
        ServiceResponse refusal{status, "text/plain", {}};
        bool written = co_await writeResponse(refusal, false);
        if (written) {
            boost::system::error_code ignored;
            // Closes the sending side alone: the client sees the end of the answer while its own
            // bytes can still be taken in.
            beast::get_lowest_layer(transport_->stream()).shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            auto draining = within(connectionLingerTime, drainUnread());
            co_await std::move(draining);
        }
        co_return false;
    }

    // Reads below TLS, so encrypted bytes are dropped without being decrypted. It stops at the
    // peer's close, at another error or at the byte bound, which the last read may overshoot by up
    // to 4095 bytes.
    asio::awaitable<bool> drainUnread() {
        std::array<std::uint8_t, 4096> scratch;
        std::size_t total = 0;
        boost::system::error_code error;
        while (!error && total < connectionLingerBytes) {
            total += co_await beast::get_lowest_layer(transport_->stream())
                         .async_read_some(asio::buffer(scratch), net::unforwarded(error));
        }
        co_return true;
    }

    std::shared_ptr<ConnectionTransport<Stream>> transport_;
    std::shared_ptr<const ConnectionContext> context_;
    runtime::CancellationToken token_;
    // What a server stop does to this connection: abort the transport, or, once a WebSocket is
    // accepted, close it with a code.
    runtime::CancellationRegistration stopping_;
    // Kept across requests, since a read may take in the start of the next one; moved into the
    // WebSocket on an upgrade.
    beast::flat_buffer buffer_;
    std::optional<HeadParser> head_;
    std::optional<BodyParser> body_;
};

template <class Stream>
asio::awaitable<void> runConnectionExchange(Stream stream, std::string remoteAddress,
                                            std::shared_ptr<const ConnectionContext> context) {
    auto transport = std::make_shared<ConnectionTransport<Stream>>(std::move(stream), std::move(remoteAddress));
    ConnectionExchange<Stream> exchange(std::move(transport), std::move(context));
    co_await exchange.run();
}

}  // namespace

asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket, std::string remoteAddress,
                                      std::shared_ptr<const ConnectionContext> context) {
    boost::system::error_code ignored;
    // Sends small writes at once instead of collecting them. A failure costs latency alone, so it
    // is ignored.
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    if (context->tls) {
        // Built in a statement of its own, because `context` is moved away in the next one.
        TLSStream stream(std::move(socket), *context->tls);
        co_await runConnectionExchange(std::move(stream), std::move(remoteAddress), std::move(context));
    } else {
        co_await runConnectionExchange(std::move(socket), std::move(remoteAddress), std::move(context));
    }
}

}  // namespace vantely::service
