#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Core/Random.hpp"
#include "Platform/Runtime/Deadline.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICStreamFrames.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

// The QUIC generations of a traversal session: starting one (the host's
// engine listens and accepts, the controller's dials, both through the
// generation's bridge socket), the peer's datagrams on their way to the
// engine, and the loop that starts the next generation after a loss. The
// host numbers and announces the generations; the controller follows.

namespace vantely {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

namespace {

/// A generation without its stream by then is closed, failing the start.
constexpr auto quicStartLimit = 8s;
/// At most this many restarts within the window; later ones wait in holds.
constexpr std::size_t restartLimit = 4;
constexpr auto restartWindow = 60s;
constexpr auto restartHold = 15s;
/// How long the host waits after a generation failed to start.
constexpr auto hostRetryDelay = 2s;
/// Each restart waits this long plus a random part of up to as much again,
/// so the two ends' restarts do not meet in lockstep.
constexpr std::uint64_t restartDelayMilliseconds = 250;
/// The most datagrams the engine's outbox holds before it is handed over.
constexpr std::size_t engineOutboxLimit = 64;

asio::awaitable<void> sleepOn(runtime::Clock clock, runtime::Clock::duration duration) {
    auto sleeping = clock.sleep(duration);
    co_await std::move(sleeping);
}

/// Hands the engine what waits for it, with one system call or a few.
void flushToEngine(TraversalSession& session) {
    std::vector<Bytes> datagrams = std::exchange(session.engineOutbox, {});
    if (datagrams.empty() || session.lifetime->isClosed() || !session.engineEndpoint || !session.quicCarrier) return;
    std::vector<ByteView> views(datagrams.begin(), datagrams.end());
    session.quicCarrier->bridge->sendBatch(views, *session.engineEndpoint);
}

/// The host announces every generation after the first over the relay; the
/// controller's relay reader takes it as the epoch to start.
void announceGeneration(TraversalSession& session, std::uint64_t epoch) {
    if (epoch == 0 || !session.authentication) return;
    Bytes payload;
    appendBigEndian(payload, epoch);
    session.directFailureNotice = session.authentication->seal(TraversalSession::PacketType::quicEpochNotice, payload);
    session.signals.signal();
}

/// What the start waits for: the host listens, announces and accepts, the
/// controller dials its bridge; then the opener goes out. After each wait
/// the session may have closed or a newer generation taken over: this one
/// is then closed and the start fails.
asio::awaitable<OpaqueRelayStream> openQUICStream(TraversalSession& session,
                                                  std::shared_ptr<TraversalQUICGeneration> generation) {
    auto stillCurrent = [&session, &generation] {
        if (!session.lifetime->isClosed() && session.quicEpoch == generation->epoch) return;
        generation->lifetime->close();
        throw PeerTLSFailure(PeerTLSError::closed);
    };
    OpaqueRelayStream stream;
    if (session.role == RelayRole::host) {
        auto listening = generation->quic->listen(*session.identity, session.peerQUICKey, generation->bridge->port());
        std::uint16_t port = co_await std::move(listening);
        stillCurrent();
        session.setEngineEndpoint("::1", port);
        announceGeneration(session, generation->epoch);
        auto accepting = generation->quic->accepted();
        stream = co_await std::move(accepting);
    } else {
        auto dialling = generation->quic->connect(generation->bridge->port(), *session.identity, session.peerQUICKey);
        stream = co_await std::move(dialling);
    }
    stillCurrent();
    auto opening = stream.send(Bytes{TraversalQUICStreamFrames::opener});
    co_await std::move(opening);
    stillCurrent();
    co_return stream;
}

/// Holds its own copy of the stream record, and of the frame: the transmit
/// loop reuses its buffer once a send returns.
asio::awaitable<void> sendFrame(OpaqueRelayStream stream, Bytes framed) {
    auto sending = stream.send(std::move(framed));
    co_await std::move(sending);
}

/// The byte stream's udp carrier over the generation's stream; a failed send
/// loses the direct path of that generation.
asio::awaitable<void> transmitOverQUIC(std::weak_ptr<TraversalSession> weak,
                                       std::shared_ptr<TraversalByteStream> byteStream, OpaqueRelayStream stream,
                                       std::uint64_t epoch) {
    auto token = co_await runtime::currentCancellation();
    try {
        auto send = [stream](ByteView framed) { return sendFrame(stream, Bytes(framed.begin(), framed.end())); };
        auto transmitting = byteStream->transmit(TraversalByteStream::Carrier::udp, std::move(send));
        co_await std::move(transmitting);
        co_return;
    } catch (...) {
        if (runtime::endedByCancellation(std::current_exception(), token)) throw;
    }
    auto session = weak.lock();
    if (!session) co_return;
    auto reporting = session->isolated([epoch](TraversalSession& alive) { alive.directPathLost(epoch, true); });
    co_await std::move(reporting);
}

/// Whether a signal asks for a restart: the host restarts until a generation
/// is ready, the controller until it runs the one the host announced last.
bool wantsQUICRestart(const TraversalSession& session) {
    if (session.lifetime->isClosed() || !session.recoverable || !session.relayAvailable) return false;
    if (session.role == RelayRole::controller) return session.quicEpoch < session.requestedQUICEpoch;
    return !session.quicReady;
}

/// Whether the restarts after one signal are over.
bool restartsSettled(const TraversalSession& session) {
    return session.quicReady || !session.relayAvailable || session.lifetime->isClosed() ||
           (session.role == RelayRole::controller && session.quicEpoch >= session.requestedQUICEpoch);
}

/// Starts generation `epoch`; false when it failed for any reason but the
/// cancellation of the calling task.
asio::awaitable<bool> startedQUIC(TraversalSession& session, std::uint64_t epoch) {
    auto token = co_await runtime::currentCancellation();
    try {
        auto starting = session.startQUIC(epoch);
        co_await std::move(starting);
        co_return true;
    } catch (...) {
        if (runtime::endedByCancellation(std::current_exception(), token)) throw;
    }
    co_return false;
}

/// The restarts after one signal; false when the session was closed for
/// running out of epochs.
asio::awaitable<bool> restartQUIC(TraversalSession& session) {
    do {
        TraversalSession::Instant now = session.now();
        std::erase_if(session.quicRestarts, [now](TraversalSession::Instant at) { return now - at >= restartWindow; });
        if (session.quicRestarts.size() >= restartLimit) {
            co_await sleepOn(session.clock(), restartHold);
            continue;
        }
        auto jitter = std::chrono::milliseconds(restartDelayMilliseconds + randomBelow(restartDelayMilliseconds + 1));
        co_await sleepOn(session.clock(), jitter);
        if (session.lifetime->isClosed() || !session.relayAvailable) co_return true;
        std::uint64_t epoch = session.role == RelayRole::host ? session.quicEpoch + 1 : session.requestedQUICEpoch;
        if (epoch > TraversalSession::maximumEpoch) {
            session.lifetime->close();
            co_return false;
        }
        session.quicRestarts.push_back(session.now());
        auto starting = startedQUIC(session, epoch);
        if (co_await std::move(starting)) continue;
        session.directPathLost(epoch, true);
        // The controller waits for the host's next announcement.
        if (session.role == RelayRole::controller) co_return true;
        co_await sleepOn(session.clock(), hostRetryDelay);
    } while (!restartsSettled(session));
    co_return true;
}

}  // namespace

asio::awaitable<void> TraversalSession::startQUIC(std::uint64_t epoch) {
    if (lifetime->isClosed() || !byteStream) throw PeerTLSFailure(PeerTLSError::closed);
    auto generation = std::make_shared<TraversalQUICGeneration>(epoch);
    quicEpoch = epoch;
    quicReady = false;
    if (!quicOwner->replace(generation)) throw PeerTLSFailure(PeerTLSError::closed);
    quicCarrier = generation;
    engineEndpoint.reset();
    waitingForEngine.clear();
    engineOutbox.clear();
    relayPackets.clear();
    reportPath();

    std::weak_ptr<TraversalSession> weak = weak_from_this();
    generation->lifetime->spawn([weak, generation]() -> asio::awaitable<void> {
        auto session = weak.lock();
        if (!session) co_return;
        co_await session->actor_.run([&session, &generation] { return session->bridgePump(generation); });
    });
    // A task of no lifetime: it belongs to this start, whose every exit cancels it.
    auto watchdog = runtime::spawn(executor(), runtime::expireAfter(clock_, quicStartLimit,
                                                                    [lifetime = generation->lifetime] {
                                                                        lifetime->close();
                                                                    }));
    OpaqueRelayStream stream;
    std::exception_ptr failure;
    try {
        auto opening = openQUICStream(*this, generation);
        stream = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    watchdog.cancel();
    if (failure) std::rethrow_exception(failure);

    quicReady = true;
    generation->lifetime->spawn([weak, byteStream = byteStream, stream, epoch] {
        return transmitOverQUIC(weak, byteStream, stream, epoch);
    });
    generation->lifetime->spawn([weak, byteStream = byteStream, stream, epoch]() -> asio::awaitable<void> {
        auto session = weak.lock();
        if (!session) co_return;
        co_await session->actor_.run(
            [&session, &stream, &byteStream, epoch] { return session->readQUICStream(stream, byteStream, epoch); });
    });
    if (configuration.quicReady) configuration.quicReady([quic = generation->quic] { quic->close(); });
    reportPath();
}

void TraversalSession::setEngineEndpoint(const std::string& address, std::uint16_t port) {
    if (lifetime->isClosed()) return;
    engineEndpoint = TraversalEndpoint{address, port};
    if (quicCarrier)
        for (const Bytes& datagram : waitingForEngine) quicCarrier->bridge->send(datagram, *engineEndpoint);
    waitingForEngine.clear();
}

void TraversalSession::deliverToEngine(ByteView datagram) {
    if (lifetime->isClosed() || datagram.size() > largestQUICDatagram) return;
    if (!engineEndpoint) {
        if (waitingForEngine.size() < engineQueueLimit) waitingForEngine.emplace_back(datagram.begin(), datagram.end());
        return;
    }
    if (!quicCarrier) return;
    if (engineOutbox.size() == engineOutboxLimit) flushToEngine(*this);
    // The intake and the relay reader deliver many datagrams in a row: the
    // outbox goes once they let the strand go.
    if (engineOutbox.empty())
        asio::post(executor(), [weak = weak_from_this()] {
            if (auto session = weak.lock()) flushToEngine(*session);
        });
    engineOutbox.emplace_back(datagram.begin(), datagram.end());
}

asio::awaitable<void> TraversalSession::runQUICRecovery() {
    while (co_await quicRecoverySignals.next()) {
        if (!wantsQUICRestart(*this)) continue;
        auto restarting = restartQUIC(*this);
        if (!co_await std::move(restarting)) co_return;
    }
}

}  // namespace vantely
