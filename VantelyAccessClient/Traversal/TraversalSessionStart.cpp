#include <memory>
#include <optional>
#include <utility>

#include "Platform/Runtime/RuntimeExecutor.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"
#include "VantelyAccessClient/Traversal/TraversalHelloAcceptance.hpp"
#include "VantelyAccessClient/Traversal/TraversalHelloDatagram.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

// The session start: the hello exchange over the relay stream the session
// was built with, the packet keys, the byte stream, every loop of the
// session and QUIC generation 0.

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// The carrier version a hello announces when its sender survives a carrier's loss.
constexpr std::int64_t recoverableCarrierVersion = 1;

TraversalHello sessionHello(const TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    std::optional<std::int64_t> carrierVersion;
    if (s.configuration.recoveryEnabled) carrierVersion = recoverableCarrierVersion;
    return TraversalHello{session.sessionID,       session.role,
                          s.identity->publicKey(), s.agreement.publicKey().rawRepresentation(),
                          s.localCandidates,       carrierVersion};
}

/// The byte stream's view of the session. It holds the lifetime weakly: the
/// lifetime's closers hold the stream.
TraversalByteStream::Session byteStreamSessionOf(const TraversalSession& session) {
    std::weak_ptr<TraversalLifetime> lifetime = session.lifetime;
    return TraversalByteStream::Session{
        .stop = [lifetime] {
            if (auto alive = lifetime.lock()) alive->close();
        },
        .isSessionClosed = [lifetime] {
            auto alive = lifetime.lock();
            return !alive || alive->isClosed();
        },
        .clock = session.clock(),
    };
}

asio::awaitable<std::optional<Bytes>> readTunnelChunk(std::shared_ptr<TraversalByteStream> stream) {
    auto reading = stream->read();
    Bytes chunk = co_await std::move(reading);
    co_return chunk;
}

/// The byte stream as the tunnel's user sees it. Its end fails the receive
/// with PeerTLSError::closed (the stream never reads empty); closing it ends
/// the session.
OpaqueRelayStream tunnelStreamRecord(std::shared_ptr<TraversalByteStream> stream) {
    return OpaqueRelayStream{
        .receive = [stream] { return readTunnelChunk(stream); },
        .send = [stream](Bytes bytes) { return stream->write(std::move(bytes)); },
        .close = [stream] { stream->stop(); },
        .finishWrites = []() -> asio::awaitable<void> { co_return; },
    };
}

/// What the session's strand runs on: the monitor gets a strand of its own
/// there, so reading the kernel's tables never holds up the session.
asio::any_io_executor executorBeneathStrand(const asio::any_io_executor& strand) {
    if (const auto* runtime = strand.target<runtime::RuntimeExecutor>()) return runtime->strand().get_inner_executor();
    return strand;
}

/// Reports each network path change on the session's strand, for as long as
/// the session exists; the monitor never keeps it alive.
void watchNetworkPath(TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    auto strand = session.executor();
    std::weak_ptr<TraversalSession> weak = session.weak_from_this();
    auto monitor = std::make_shared<net::PathMonitor>(
        executorBeneathStrand(strand), [strand, weak](const net::NetworkPath& path) {
            asio::post(strand, [weak, path] {
                if (auto alive = weak.lock()) alive->networkPathChanged(path);
            });
        });
    // A slot closed meanwhile cancels the new monitor at once.
    s.monitor->replace(std::move(monitor));
}

}  // namespace

asio::awaitable<OpaqueRelayStream> TraversalSession::start() {
    auto& s = state();
    auto keepAlive = shared_from_this();
    if (s.started || lifetime->isClosed()) throw PeerTLSFailure(PeerTLSError::closed);
    s.started = true;
    refreshLocalCandidates();

    // Both ends speak first, so neither waits for the other.
    auto signing = TraversalHelloDatagram::signedDatagram(sessionHello(*this), signer);
    Bytes ownDatagram = co_await std::move(signing);
    OpaqueRelayStream relay = s.wire;
    auto sending = relay.sendMessage(std::move(ownDatagram));
    co_await std::move(sending);
    auto receiving = relay.receiveMessage();
    std::optional<Bytes> peerDatagram = co_await std::move(receiving);
    if (!peerDatagram) throw PeerTLSFailure(PeerTLSError::closed);

    // The candidate rule acceptTraversalHello applies with this session's
    // allowLoopback is the one acceptsRemoteCandidates applies to updates.
    auto accepted = acceptTraversalHello(
        *peerDatagram, TraversalHelloExpectation{sessionID, role, peer, s.configuration.allowLoopback}, s.agreement);
    s.recoverable = s.configuration.recoveryEnabled && accepted.hello.carrierVersion == recoverableCarrierVersion;
    s.peerQUICKey = accepted.hello.quicKey;
    s.authentication = accepted.authentication;
    s.byteStream = TraversalByteStream::create(*s.authentication, byteStreamSessionOf(*this));
    lifetime->addCloser([stream = s.byteStream] { stream->close(); });
    lifetime->addCloser([slot = s.tcpOwner] { slot->close(); });
    s.paths.candidates = normalizedCandidates(std::move(accepted.hello.candidates));
    s.onPath(PeerCarriagePath{PeerCarriagePath::Relay{}});

    lifetime->spawn([self = keepAlive]() -> asio::awaitable<void> {
        co_await self->actor_.run([&self] { return self->receiveDatagrams(self->state().socket, 0); });
    });
    spawnLoop(&TraversalSession::runRelayReader);
    spawnLoop(&TraversalSession::runRelayRecovery);
    spawnLoop(&TraversalSession::runQUICRecovery);
    s.relayReadSignals.signal();
    spawnLoop(&TraversalSession::runRelayWriter);
    spawnLoop(&TraversalSession::runChecks);
    spawnLoop(&TraversalSession::runHuntLoop);
    spawnLoop(&TraversalSession::runDiscovery);
    spawnLoop(&TraversalSession::runMappingLease);
    lifetime->spawn([signal = s.discoverySignals, clock = clock_] { return runDiscoveryTicker(signal, clock); });
    watchNetworkPath(*this);
    lifetime->spawn([session = weak_from_this(), stream = s.byteStream] { return runRelayTransmit(session, stream); });

    auto startingQUIC = startQUIC(0);
    co_await std::move(startingQUIC);
    co_return tunnelStreamRecord(s.byteStream);
}

}  // namespace vantely
