#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Runtime/Deadline.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICStreamFrames.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

// The QUIC generations of a traversal session: starting one (the host's
// engine listens and accepts, the controller's dials, both over the
// generation's link), the peer's datagrams on their way to the engine, and
// the loop that starts the next generation after a loss. The
// host numbers and announces the generations; the controller follows.

namespace vantely {

namespace asio = runtime::asio;
using Timings = TraversalTimings;

namespace {

/// At most this many restarts within the window; later ones wait in holds.
constexpr std::size_t restartLimit = 4;

asio::awaitable<void> sleepOn(runtime::Clock clock, runtime::Clock::duration duration) {
    auto sleeping = clock.sleep(duration);
    co_await std::move(sleeping);
}

/// The host announces every generation after the first over the relay; the
/// controller's relay reader takes it as the epoch to start.
void announceGeneration(TraversalSession& session, std::uint64_t epoch) {
    auto& s = TraversalSession::State::of(session);
    if (epoch == 0 || !s.authentication) return;
    Bytes payload;
    appendBigEndian(payload, epoch);
    s.directFailureNotice = s.authentication->seal(TraversalSession::PacketType::quicEpochNotice, payload);
    s.signals.signal();
}

/// What the start waits for: the host listens, announces and accepts, the
/// controller dials; then the opener goes out. After each wait
/// the session may have closed or a newer generation taken over: this one
/// is then closed and the start fails.
asio::awaitable<OpaqueRelayStream> openQUICStream(TraversalSession& session,
                                                  std::shared_ptr<TraversalQUICGeneration> generation) {
    auto& s = TraversalSession::State::of(session);
    auto stillCurrent = [&session, &s, &generation] {
        if (!session.lifetime->isClosed() && s.quicEpoch == generation->epoch) return;
        generation->lifetime->close();
        throw PeerTLSFailure(PeerTLSError::closed);
    };
    OpaqueRelayStream stream;
    if (session.role == RelayRole::host) {
        auto listening = generation->quic->listen(*s.identity, s.peerQUICKey, generation->link);
        co_await std::move(listening);
        stillCurrent();
        announceGeneration(session, generation->epoch);
        auto accepting = generation->quic->accepted();
        stream = co_await std::move(accepting);
    } else {
        auto dialling = generation->quic->connect(generation->link, *s.identity, s.peerQUICKey);
        stream = co_await std::move(dialling);
    }
    stillCurrent();
    auto opening = stream.send(Bytes{TraversalQUICStreamFrames::opener});
    co_await std::move(opening);
    stillCurrent();
    co_return stream;
}

/// Holds its own copy of the stream record and the frame's bytes, which the
/// QUIC stream keeps until they are acknowledged.
asio::awaitable<void> sendFrame(OpaqueRelayStream stream, Bytes framed) {
    auto sending = stream.send(std::move(framed));
    co_await std::move(sending);
}

/// The frame's bytes for the stream to keep: a frame that fills most of its
/// buffer takes the buffer itself; a short one (an acknowledgement) is
/// copied, so the stream never holds a packet's whole buffer for a few bytes.
Bytes keptFrame(Bytes& framed) {
    if (framed.size() * 2 >= framed.capacity()) return std::move(framed);
    return Bytes(framed.begin(), framed.end());
}

/// The byte stream's udp carrier over the generation's stream; a failed send
/// loses the direct path of that generation.
asio::awaitable<void> transmitOverQUIC(std::weak_ptr<TraversalSession> weak,
                                       std::shared_ptr<TraversalByteStream> byteStream, OpaqueRelayStream stream,
                                       std::uint64_t epoch) {
    auto token = co_await runtime::currentCancellation();
    try {
        auto send = [stream](Bytes& framed) { return sendFrame(stream, keptFrame(framed)); };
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
    auto& s = TraversalSession::State::of(session);
    if (session.lifetime->isClosed() || !s.recoverable || !s.relayAvailable) return false;
    if (session.role == RelayRole::controller) return s.quicEpoch < s.requestedQUICEpoch;
    return !s.quicReady;
}

/// Whether the restarts after one signal are over.
bool restartsSettled(const TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    return s.quicReady || !s.relayAvailable || session.lifetime->isClosed() ||
           (session.role == RelayRole::controller && s.quicEpoch >= s.requestedQUICEpoch);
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
    auto& s = TraversalSession::State::of(session);
    do {
        TraversalSession::Instant now = session.now();
        std::erase_if(s.quicRestarts,
                      [now](TraversalSession::Instant at) { return now - at >= Timings::quicRestartWindow; });
        if (s.quicRestarts.size() >= restartLimit) {
            co_await sleepOn(session.clock(), Timings::quicRestartHold);
            continue;
        }
        co_await sleepOn(session.clock(), Timings::quicRestartDelay + Timings::jitterUpTo(Timings::quicRestartDelay));
        if (session.lifetime->isClosed() || !s.relayAvailable) co_return true;
        std::uint64_t epoch = session.role == RelayRole::host ? s.quicEpoch + 1 : s.requestedQUICEpoch;
        if (epoch > TraversalSession::maximumEpoch) {
            session.lifetime->close();
            co_return false;
        }
        s.quicRestarts.push_back(session.now());
        auto starting = startedQUIC(session, epoch);
        if (co_await std::move(starting)) continue;
        session.directPathLost(epoch, true);
        // The controller waits for the host's next announcement.
        if (session.role == RelayRole::controller) co_return true;
        co_await sleepOn(session.clock(), Timings::quicHostRetryDelay);
    } while (!restartsSettled(session));
    co_return true;
}

}  // namespace

asio::awaitable<void> TraversalSession::startQUIC(std::uint64_t epoch) {
    auto& s = state();
    if (lifetime->isClosed() || !s.byteStream) throw PeerTLSFailure(PeerTLSError::closed);
    auto generation = std::make_shared<TraversalQUICGeneration>(epoch);
    s.quicEpoch = epoch;
    s.quicReady = false;
    if (!s.quicOwner->replace(generation)) throw PeerTLSFailure(PeerTLSError::closed);
    s.quicCarrier = generation;
    s.relayPackets.clear();
    reportPath();

    std::weak_ptr<TraversalSession> weak = weak_from_this();
    generation->lifetime->spawn([weak, generation]() -> asio::awaitable<void> {
        auto session = weak.lock();
        if (!session) co_return;
        co_await session->actor_.run([&session, &generation] { return session->enginePump(generation); });
    });
    // A task of no lifetime: it belongs to this start, whose every exit cancels it.
    auto watchdog =
        runtime::spawn(executor(), runtime::expireAfter(clock_, Timings::quicStartLimit,
                                                        [lifetime = generation->lifetime] { lifetime->close(); }));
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

    s.quicReady = true;
    generation->lifetime->spawn(
        [weak, byteStream = s.byteStream, stream, epoch] { return transmitOverQUIC(weak, byteStream, stream, epoch); });
    generation->lifetime->spawn(
        [weak, byteStream = s.byteStream, stream, epoch] { return readQUICStream(weak, byteStream, stream, epoch); });
    if (s.configuration.quicReady) s.configuration.quicReady([quic = generation->quic] { quic->close(); });
    reportPath();
}

void TraversalSession::deliverToEngine(ByteView datagram) {
    auto& s = state();
    if (lifetime->isClosed() || datagram.size() > largestQUICDatagram || !s.quicCarrier) return;
    // The link holds a few for an engine not yet started, and drops what finds no room.
    (void)s.quicCarrier->link->deliver(datagram);
}

asio::awaitable<void> TraversalSession::runQUICRecovery() {
    auto& s = state();
    while (co_await s.quicRecoverySignals.next()) {
        if (!wantsQUICRestart(*this)) continue;
        auto restarting = restartQUIC(*this);
        if (!co_await std::move(restarting)) co_return;
    }
}

}  // namespace vantely
