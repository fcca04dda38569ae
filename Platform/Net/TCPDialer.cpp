/*
 * Dials in three layers: connect repeats while the refusal is one that a network change may cure,
 * connectOnce resolves the endpoint afresh and walks its addresses, and connectWithinLimit races
 * one connect against a timer. Failures travel up as error codes. retry and stop set plain flags
 * and cancel timers, and the coroutine looks at the flags after its waits, so everything has to
 * run on the one strand.
 */
#include "Platform/Net/TCPDialer.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <vector>

#include "Platform/Net/TransportEndpointResolution.hpp"
#include "Platform/Net/UnforwardedAwait.hpp"

namespace vantely::net {
namespace {

namespace asio = runtime::asio;
using asio::ip::tcp;
using boost::system::error_code;

/// Each connect attempt gives up after this long.
constexpr std::chrono::seconds attemptLimit{10};

/// Refusals that a change of the network may cure.
bool waitsForNetwork(const error_code& error) {
    namespace failure = asio::error;
    return error == failure::connection_refused || error == failure::network_unreachable ||
           error == failure::host_unreachable || error == failure::network_down || error == failure::timed_out ||
           error == failure::host_not_found || error == failure::host_not_found_try_again;
}

}  // namespace

TCPDialer::TCPDialer(tcp::socket& socket, TransportEndpoint endpoint, bool ipv4Only)
    : socket_(socket),
      endpoint_(std::move(endpoint)),
      ipv4Only_(ipv4Only),
      attemptLimit_(socket.get_executor()),
      networkChange_(socket.get_executor()) {}

asio::awaitable<error_code> TCPDialer::connect(Waiting waiting) {
    // Keeps the dialer alive while this coroutine is suspended.
    auto self = shared_from_this();
    for (;;) {
        // Cleared before the attempt, not after it, so a retry() that arrives during the attempt
        // skips the wait below.
        retryRequested_ = false;
        error_code error = co_await connectOnce();
        if (stopped_) co_return asio::error::operation_aborted;
        if (!error || !waitsForNetwork(error)) co_return error;
        waiting(error);
        // Whoever heard the refusal may have stopped or retried the dial already.
        if (!retryRequested_ && !stopped_) {
            error_code woken;
            networkChange_.expires_at(asio::steady_timer::time_point::max());
            co_await networkChange_.async_wait(unforwarded(woken));
        }
        if (stopped_) co_return asio::error::operation_aborted;
    }
}

void TCPDialer::retry() {
    // Cancelling wakes only a wait already pending; the flag carries a retry that comes earlier.
    retryRequested_ = true;
    networkChange_.cancel();
}

void TCPDialer::stop() {
    // A stopped dial reports operation_aborted even if its connect succeeded. Cancelling the
    // timers does not interrupt a connect under way.
    stopped_ = true;
    attemptLimit_.cancel();
    networkChange_.cancel();
}

asio::awaitable<error_code> TCPDialer::connectOnce() {
    std::vector<tcp::endpoint> candidates;
    try {
        // Named before it is awaited: g++ 12 may destroy temporaries of a
        // co_await expression (the endpoint's copy here) twice.
        auto resolving = resolveTransportEndpoint(endpoint_, ipv4Only_);
        candidates = co_await std::move(resolving);
    } catch (const boost::system::system_error& failure) {
        co_return failure.code();
    }
    // Stands when resolving yields no addresses, and then counts as curable. Otherwise the last
    // address tried decides: refused, then timed out, returns timed_out.
    error_code error = asio::error::host_not_found;
    for (const auto& candidate : candidates) {
        error = co_await connectWithinLimit(candidate);
        if (!error || stopped_) break;
    }
    co_return error;
}

asio::awaitable<error_code> TCPDialer::connectWithinLimit(const tcp::endpoint& candidate) {
    error_code error;
    // Drops what the previous candidate left, since an open socket cannot be opened again; open
    // overwrites this call's error.
    socket_.close(error);
    socket_.open(candidate.protocol(), error);
    if (error) co_return error;
    // A timer handler already queued when cancel() runs still sees no error. The number stops it
    // from closing a later candidate's socket: the first attempt is 1, its end makes it 2, the
    // next attempt is 3.
    std::uint64_t attempt = ++attempt_;
    attemptTimedOut_ = false;
    attemptLimit_.expires_after(attemptLimit);
    attemptLimit_.async_wait([weak = weak_from_this(), attempt](const error_code& cancelled) {
        auto self = weak.lock();
        if (cancelled || !self || self->attempt_ != attempt || self->stopped_) return;
        self->attemptTimedOut_ = true;
        error_code ignored;
        self->socket_.close(ignored);
    });
    co_await socket_.async_connect(candidate, unforwarded(error));
    attemptLimit_.cancel();
    ++attempt_;
    // The timer's close makes the connect end as aborted; renaming that to timed_out lets
    // waitsForNetwork treat it as curable.
    if (error && attemptTimedOut_) error = asio::error::timed_out;
    co_return error;
}

}  // namespace vantely::net
