/*
 * Carries a relay socket from its first connection to a running channel. join() arms the deadline
 * and the cancellation hook, lets begin() claim the socket and start its lifetime limit, then runs
 * exchange() in a task of its own: connect, challenge, signed join, ready message, channel.
 * Deadline, cancellation and outside closes all act by closing the socket, and the exchange then
 * fails. Every failure leaves through the end of join(), which closes the socket and chooses the
 * error to report.
 */
#include <exception>
#include <functional>
#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/Deadline.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessClient/Relay/RelayChannelTimings.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocketPrivate.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// Holds the socket weakly, so a socket its users let go is not kept alive
/// by its own deadline; cancelling it closes nothing.
/// Closes the socket unless it was dropped meanwhile.
std::function<void()> closingRelaySocket(std::weak_ptr<RelayWebSocket> owner) {
    return [owner] {
        if (auto alive = owner.lock()) alive->close();
    };
}

// Used when no pacing was forced; any role other than controller gets the host's pacing.
RelayChannelPacing pacingOfRole(RelayRole role) {
    return role == RelayRole::controller ? RelayChannelPacing::controller : RelayChannelPacing::host;
}

}  // namespace

asio::awaitable<void> RelayWebSocket::join(RelayAllocation allocation, PairingSigner signer, bool reattaching) {
    auto keepAlive = shared_from_this();
    const auto& options = shared_->options;
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    // Armed before begin() and the connect, so the limit covers the whole handshake and not only
    // the messages.
    auto deadline = runtime::spawn(
        options.executor,
        runtime::expireAfter(options.clock, RelayChannelTimings::joinDeadline, closingRelaySocket(weak_from_this())));
    // Capturing the bare `this` holds because `keepAlive` outlives the hook, which is reset below
    // before the coroutine ends.
    auto cancelling = token.onCancel([this] { close(); });
    // Tells a join that was refused or cancelled at the start from one that reached the relay;
    // only the second may be explained by the relay's close code.
    bool began = false;
    std::exception_ptr failure;
    try {
        if (token.isCancelled()) runtime::throwTaskCancellation();
        shared_->begin(weak_from_this());
        began = true;
        // A task of its own, so that cancelling the join reaches the socket
        // only as the close above: the relay sees 1001, never a dropped
        // connection.
        auto exchanging = runtime::spawn(
            options.executor,
            [shared = shared_, allocation = std::move(allocation), signer = std::move(signer), reattaching] {
                return shared->exchange(allocation, signer, reattaching);
            });
        co_await exchanging.value();
    } catch (...) {
        failure = std::current_exception();
    }
    // Hook and deadline are both dropped before the result is looked at, so after a successful
    // join neither can close the running session.
    cancelling.reset();
    deadline.cancel();
    if (!failure) co_return;
    // A refused join is told as such, whatever code an earlier join's relay closed with.
    if (!began) {
        // This also closes a socket that an earlier join had started, since both share the same
        // state.
        close();
        std::rethrow_exception(failure);
    }
    // Read before closing, since the code is what tells the caller why.
    try {
        shared_->rethrowByCloseCode(failure);
    } catch (...) {
        close();
        throw;
    }
}

void RelayWebSocket::Shared::begin(const std::weak_ptr<RelayWebSocket>& owner) {
    // Test and mark happen under one lock, so of two joins at the same time exactly one goes on.
    bool refused = state.withLock([](State& current) {
        if (current.closed || current.started) return true;
        current.started = true;
        return false;
    });
    if (refused) throw PeerTLSFailure(PeerTLSError::closed);
    auto limit = runtime::spawn(
        options.executor,
        runtime::expireAfter(options.clock, RelayChannelTimings::socketLifetime, closingRelaySocket(owner)));
    // The limit is spawned outside the lock, so a close may slip in between. That close found no
    // limit to cancel, which is why the flag is tested again and the new task is cancelled here.
    bool closedMeanwhile = state.withLock([&](State& current) {
        if (!current.closed) current.sessionLimit = limit;
        return current.closed;
    });
    if (closedMeanwhile) limit.cancel();
}

asio::awaitable<void> RelayWebSocket::Shared::exchange(const RelayAllocation& allocation,
                                                       const PairingSigner& signer, bool reattaching) {
    // The order is the protocol's: the relay speaks first, the join answers its challenge, and no
    // channel exists until the ready message has been checked.
    co_await socket->connect();

    Bytes challengeMessage = co_await readControlMessage();
    auto challenge = RelayChallenge::read(textOf(challengeMessage), RelayChallenge::relaySocketVersion);
    auto join = RelayJoin::answering(allocation, challenge, options.wallSeconds(), reattaching);
    auto signing = signer.sign(std::move(join));
    SignedPairing<RelayJoin> signedJoin = co_await std::move(signing);
    Bytes joinMessage = PairingCrypto::canonicalJSON(signedJoin);
    // The limit put on the relay's messages holds for our own too: 4096 bytes pass and 4097 fail
    // before anything is sent.
    require(joinMessage.size() <= maximumJoinMessageBytes, PairingError::invalidProof);
    co_await socket->send(std::move(joinMessage));

    Bytes readyMessage = co_await readControlMessage();
    auto ready = RelayReady::read(textOf(readyMessage), allocation, reattaching);
    // With any other carrier version the epoch stays empty, whatever the ready message held.
    if (allocation.carrierVersion == 1)
        state.withLock([&](State& current) { current.carrierEpoch = ready.carrierEpoch; });

    auto channel = RelayAcknowledgedChannel::overWebSocket(options.executor, socket,
                                                           pacing.value_or(pacingOfRole(allocation.role)),
                                                           options.clock);
    // Stored before the closed flag is read. A close at the same moment either finds the channel
    // here or has already set the flag that the next test sees, so no open channel is left behind.
    flow.withLock([&](std::shared_ptr<RelayAcknowledgedChannel>& stored) { stored = channel; });
    if (isClosed()) {
        channel->close();
        throw PeerTLSFailure(PeerTLSError::closed);
    }
    // Started last, so a socket closed during the handshake never has a running channel.
    channel->start();
}

asio::awaitable<Bytes> RelayWebSocket::Shared::readControlMessage() {
    net::http::WebSocketMessage message = co_await socket->receive();
    bool acceptable = message.binary && !message.data.empty() && message.data.size() <= maximumJoinMessageBytes;
    // The closed flag is read after the wait, so a message that arrives once this side has closed
    // is refused.
    require(acceptable && !isClosed(), PairingError::invalidProof);
    co_return std::move(message.data);
}

}  // namespace vantely
