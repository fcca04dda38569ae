/*
 * Builds a relay socket from a checked URL and carries its traffic once a join has stored a
 * channel. All state sits in one Shared object, so the socket's owner, its join tasks and its
 * deadlines see the same closed flag and the same channel. Receive, send and finishWrites each
 * take the joined channel and run one operation on it, and they throw before there is one. Closing
 * takes effect once, and the code of the first close is the one sent.
 */
#include "VantelyAccessClient/Relay/RelayWebSocket.hpp"

#include <utility>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessProtocol/ServiceSubprotocols.hpp"
#include "VantelyAccessClient/Records/RelaySessionEnded.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocketPrivate.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocketURL.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// Runs one of the channel's operations for the calling task: cancelling
/// the task closes the channel (the socket's own state does not change).
template <class T>
asio::awaitable<T> closingChannelOnCancel(std::shared_ptr<RelayAcknowledgedChannel> channel,
                                          asio::awaitable<T> operation) {
    // The registration stays in a local so that it covers the whole await. It holds the channel
    // itself, not the socket object.
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    auto cancelling = token.onCancel([channel] { channel->close(); });
    co_return co_await std::move(operation);
}

// Fills in only what the caller left empty, so injected executors, clocks and host names are kept.
RelayWebSocketOptions completedRelayOptions(RelayWebSocketOptions options) {
    if (!options.executor) options.executor = traversalExecutor();
    if (!options.wallSeconds) options.wallSeconds = runtime::wallSeconds;
    if (options.serviceHostName.empty()) options.serviceHostName = settings::processServiceSettings().serviceHost;
    return options;
}

}  // namespace

RelayWebSocket::Shared::Shared(std::shared_ptr<net::http::WebSocketConnection> socket,
                               std::optional<RelayChannelPacing> pacing, RelayWebSocketOptions options)
    : socket(std::move(socket)), pacing(pacing), options(std::move(options)) {}

bool RelayWebSocket::Shared::isClosed() const {
    return state.withLock([](const State& current) { return current.closed; });
}

void RelayWebSocket::Shared::close(std::uint16_t code) {
    // Taken out under the lock and cancelled after it, because nothing may be called while the
    // lock is held.
    runtime::Task<> sessionLimit;
    bool first = state.withLock([&](State& current) {
        if (current.closed) return false;
        current.closed = true;
        sessionLimit = std::exchange(current.sessionLimit, {});
        return true;
    });
    if (!first) return;
    sessionLimit.cancel();
    // The socket before the channel: the channel's own close would send 1001
    // in place of the caller's code.
    socket->closeWith(code);
    // There is no channel yet when the close comes before or during the join. The exchange then
    // sees the closed flag right after storing its channel and closes it itself.
    if (auto joined = channel()) joined->close();
}

std::shared_ptr<RelayAcknowledgedChannel> RelayWebSocket::Shared::channel() const {
    return flow.withLock([](const std::shared_ptr<RelayAcknowledgedChannel>& stored) { return stored; });
}

std::shared_ptr<RelayAcknowledgedChannel> RelayWebSocket::Shared::joinedChannel() const {
    auto joined = channel();
    if (!joined) throw PeerTLSFailure(PeerTLSError::closed);
    return joined;
}

void RelayWebSocket::Shared::rethrowByCloseCode(std::exception_ptr failure) const {
    // This is the code the peer sent, not the one given to close(). For example, 4003 turns a
    // plain read error into `unauthorized`, while no code at all rethrows the error unchanged.
    auto code = socket->peerCloseCode();
    if (code == websocket_close::sessionEnded) throw RelaySessionEndedFailure(RelaySessionEnded::closed);
    if (code == websocket_close::joinRefused) throw PairingFailure(PairingError::unauthorized);
    std::rethrow_exception(failure);
}

std::shared_ptr<RelayWebSocket> RelayWebSocket::create(const URL& url, bool allowLocalWebSocket,
                                                       std::optional<RelayChannelPacing> pacing,
                                                       RelayWebSocketOptions options) {
    // Must come before the URL check, which compares against the completed service host name.
    options = completedRelayOptions(std::move(options));
    require(isRelayWebSocketURL(url, allowLocalWebSocket, options.serviceHostName), PairingError::invalidLink);
    // Forced pacing is for measuring on this machine, never against the service.
    require(!pacing || isLoopbackRelayURL(url), PairingError::invalidLink);
    auto socket = net::http::WebSocketConnection::create(
        options.executor, url,
        net::http::WebSocketOptions{std::string(service_subprotocol::relay), maximumMessageBytes, std::nullopt,
                                    options.clock});
    // The options are moved only here, after the connection has taken its executor and clock from
    // them.
    auto shared = std::make_shared<Shared>(std::move(socket), pacing, std::move(options));
    return std::shared_ptr<RelayWebSocket>(new RelayWebSocket(std::move(shared)));
}

RelayWebSocket::RelayWebSocket(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

// Harmless after an explicit close: the second close finds the flag set and returns, so the
// earlier code stands.
RelayWebSocket::~RelayWebSocket() { shared_->close(websocket_close::goingAway); }

void RelayWebSocket::close(std::uint16_t code) { shared_->close(code); }

asio::awaitable<std::optional<Bytes>> RelayWebSocket::receive() {
    // Held in the coroutine frame, since the destructor closes the socket: without it, dropping
    // the last outside reference during a read would end that read.
    auto keepAlive = shared_from_this();
    auto channel = shared_->joinedChannel();
    std::exception_ptr failure;
    try {
        // The returned optional always has a value. The end of the stream reaches the caller as an
        // exception, never as an empty result.
        Bytes payload = co_await closingChannelOnCancel(channel, channel->read());
        co_return payload;
    } catch (...) {
        failure = std::current_exception();
    }
    // Left open: whether a broken session ends the socket is the user's call.
    shared_->rethrowByCloseCode(failure);
}

asio::awaitable<void> RelayWebSocket::send(Bytes data) {
    auto keepAlive = shared_from_this();
    auto channel = shared_->joinedChannel();
    // Unlike receive(), a failure here is passed on as the channel threw it, without looking at
    // the relay's close code.
    co_await closingChannelOnCancel(channel, channel->write(std::move(data)));
}

asio::awaitable<void> RelayWebSocket::finishWrites() {
    auto keepAlive = shared_from_this();
    auto channel = shared_->joinedChannel();
    co_await closingChannelOnCancel(channel, channel->finishWrites());
}

// Empty until the ready message has been accepted, and for good when the carrier version is not 1.
// Closing does not clear it.
std::optional<std::uint64_t> RelayWebSocket::carrierEpoch() const {
    return shared_->state.withLock([](const Shared::State& current) { return current.carrierEpoch; });
}

std::optional<RelayTransportMetrics> RelayWebSocket::metrics() const {
    auto channel = shared_->channel();
    // The stored channel is never cleared, so the counters can still be read after the socket has
    // closed.
    if (!channel) return std::nullopt;
    return channel->metrics();
}

OpaqueRelayStream RelayWebSocket::stream() {
    // Each of the four closures owns a reference, so the destructor's close cannot run while any
    // of them is still held.
    auto self = shared_from_this();
    return OpaqueRelayStream{
        [self] { return self->receive(); },
        [self](Bytes message) { return self->send(std::move(message)); },
        [self] { self->close(); },
        [self] { return self->finishWrites(); },
    };
}

}  // namespace vantely
