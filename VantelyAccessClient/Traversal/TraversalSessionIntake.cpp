#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <optional>

#include "VantelyAccessClient/Traversal/TraversalDatagramScreening.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"

// The one reader of each UDP socket of the session: STUN answers to the
// binding handling, authenticated packets of the peer by type. Checks and
// hunt probes are answered at once on the socket they came in on, but each
// path at most every 0.2 s and at most 32 paths in 2 s, so spoofed sources
// cannot turn the session into an amplifier.

namespace vantely {

namespace asio = runtime::asio;
using Timings = TraversalTimings;

namespace {

/// Datagrams taken before the reader lets the session's other loops run.
constexpr std::size_t intakeDatagramsBetweenYields = 32;
constexpr std::size_t answeredPathsPerWindow = 32;

using AnsweredPaths = std::unordered_map<TraversalPath, TraversalSession::Instant>;

/// Whether `path` may be answered at `now`; recorded as answered when it may.
bool admitAnswer(AnsweredPaths& answered, const TraversalPath& path, TraversalSession::Instant now) {
    std::erase_if(answered, [&](const auto& entry) { return now - entry.second >= Timings::answerWindow; });
    if (answered.size() >= answeredPathsPerWindow) return false;
    auto previous = answered.find(path);
    if (previous != answered.end() && now - previous->second < Timings::answerSpacing) return false;
    answered.insert_or_assign(path, now);
    return true;
}

void answerCheck(TraversalSession& session, ByteView payload, const TraversalPath& path,
                 TraversalSession::Instant now) {
    auto& s = TraversalSession::State::of(session);
    if (!admitAnswer(s.lastTriggered, path, now)) return;
    session.sendDatagram(s.authentication->seal(TraversalSession::PacketType::checkAnswer, payload), path.endpoint,
                         path.socket);
    // A check back proves the path in our direction too, unless it just did.
    auto validation = s.paths.validated.find(path);
    if (validation == s.paths.validated.end() || now - validation->second.received >= Timings::triggeredCheckFreshness)
        session.sendCheck(path, now);
}

void takeCheckAnswer(TraversalSession& session, ByteView payload, const TraversalPath& path,
                     TraversalSession::Instant now) {
    auto& s = TraversalSession::State::of(session);
    if (!s.paths.recordValidation(payload.first(TraversalSession::huntTokenLength), path, now)) return;
    ++s.metrics.checksAnswered;
    session.reportPath();
}

void answerHunt(TraversalSession& session, ByteView token, const TraversalPath& path, TraversalSession::Instant now) {
    auto& s = TraversalSession::State::of(session);
    if (!admitAnswer(s.huntTriggered, path, now)) return;
    session.sendDatagram(s.authentication->seal(TraversalSession::PacketType::huntAnswer, token), path.endpoint,
                         path.socket);
    if (!s.paths.validated.contains(path)) session.sendHunt(path, now);
}

/// The answer is consumed whatever it proves: a token is good once.
void takeHuntAnswer(TraversalSession& session, ByteView token, const TraversalPath& path,
                    TraversalSession::Instant now) {
    auto& s = TraversalSession::State::of(session);
    auto pending = s.huntPending.find(Bytes(token.begin(), token.end()));
    if (pending == s.huntPending.end()) return;
    const auto [probed, sent] = pending->second;
    s.huntPending.erase(pending);
    if (probed == path && now - sent < Timings::huntProbeLifetime) session.sendCheck(path, session.now());
}

/// The peer's QUIC packets, nearly all of what arrives, go to the engine
/// without a path record made for them.
void takeQUICDatagram(TraversalSession& session, ByteView payload) {
    if (payload.empty() || payload.size() > TraversalSession::largestQUICDatagram) return;
    ++TraversalSession::State::of(session).metrics.directPacketsReceived;
    session.deliverToEngine(payload);
}

void dispatchPeerPacket(TraversalSession& session, const TraversalPacketView& packet, const TraversalPath& path) {
    using PacketType = TraversalSession::PacketType;
    const auto now = session.now();
    const auto length = packet.payload.size();
    switch (packet.type) {
    case PacketType::connectivityCheck:
        if (length == TraversalSession::checkPayloadLength) answerCheck(session, packet.payload, path, now);
        break;
    case PacketType::checkAnswer:
        if (length == TraversalSession::checkPayloadLength) takeCheckAnswer(session, packet.payload, path, now);
        break;
    case PacketType::huntProbe:
        if (length == TraversalSession::huntTokenLength) answerHunt(session, packet.payload, path, now);
        break;
    case PacketType::huntAnswer:
        if (length == TraversalSession::huntTokenLength) takeHuntAnswer(session, packet.payload, path, now);
        break;
    default:
        break;
    }
}

void takeDatagram(TraversalSession& session, ByteView bytes, const TraversalEndpoint& source,
                  std::int64_t socketIndex) {
    auto& s = TraversalSession::State::of(session);
    switch (screenTraversalDatagram(bytes, source, TraversalSession::largestDirectDatagram,
                                    s.configuration.allowLoopback)) {
    case TraversalDatagramScreening::bindingResponse:
        session.handleBindingResponse({Bytes(bytes.begin(), bytes.end()), source}, socketIndex);
        return;
    case TraversalDatagramScreening::peerPacket:
        break;
    default:
        return;
    }
    if (!s.authentication) return;
    auto packet = s.authentication->openView(bytes, TraversalSession::maximumControlPacketLength);
    if (!packet) return;
    if (packet->type == TraversalSession::PacketType::quicDatagram) return takeQUICDatagram(session, packet->payload);
    dispatchPeerPacket(session, *packet, TraversalPath{source, socketIndex});
}

}  // namespace

asio::awaitable<void> TraversalSession::receiveDatagrams(TraversalDatagramIO io, std::int64_t socketIndex) {
    auto& s = state();
    std::size_t sinceYield = 0;
    for (;;) {
        auto receiving = io.nextBatch();
        std::optional<TraversalDatagramBatch> batch = co_await std::move(receiving);
        if (!batch) co_return;
        for (std::size_t index = 0; index < batch->size(); ++index) {
            if (++sinceYield == intakeDatagramsBetweenYields) {
                sinceYield = 0;
                co_await asio::post(asio::use_awaitable);
            }
            if (lifetime->isClosed() || !s.directAvailable) co_return;
            takeDatagram(*this, batch->bytes(index), batch->source(index), socketIndex);
        }
    }
}

}  // namespace vantely
