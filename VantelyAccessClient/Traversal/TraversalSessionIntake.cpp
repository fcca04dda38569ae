#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <chrono>
#include <optional>

#include "VantelyAccessClient/Traversal/TraversalDatagramScreening.hpp"

// The one reader of each UDP socket of the session: STUN answers to the
// binding handling, authenticated packets of the peer by type. Checks and
// hunt probes are answered at once on the socket they came in on, but each
// path at most every 0.2 s and at most 32 paths in 2 s, so spoofed sources
// cannot turn the session into an amplifier.

namespace vantely {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

namespace {

/// Datagrams taken before the reader lets the session's other loops run.
constexpr std::size_t intakeDatagramsBetweenYields = 32;
constexpr auto answerSpacing = 200ms;
constexpr auto answerWindow = 2s;
constexpr std::size_t answeredPathsPerWindow = 32;
/// A path validated this recently needs no check back.
constexpr auto triggeredCheckFreshness = 2s;
/// A hunt answer later than this after its probe opens no path.
constexpr auto huntAnswerLifetime = 2s;

using AnsweredPaths = std::unordered_map<TraversalPath, TraversalSession::Instant>;

/// Whether `path` may be answered at `now`; recorded as answered when it may.
bool admitAnswer(AnsweredPaths& answered, const TraversalPath& path, TraversalSession::Instant now) {
    std::erase_if(answered, [&](const auto& entry) { return now - entry.second >= answerWindow; });
    if (answered.size() >= answeredPathsPerWindow) return false;
    auto previous = answered.find(path);
    if (previous != answered.end() && now - previous->second < answerSpacing) return false;
    answered.insert_or_assign(path, now);
    return true;
}

void answerCheck(TraversalSession& session, ByteView payload, const TraversalPath& path,
                 TraversalSession::Instant now) {
    if (!admitAnswer(session.lastTriggered, path, now)) return;
    session.sendDatagram(session.authentication->seal(TraversalSession::PacketType::checkAnswer, payload),
                         path.endpoint, path.socket);
    // A check back proves the path in our direction too, unless it just did.
    auto validation = session.paths.validated.find(path);
    if (validation == session.paths.validated.end() || now - validation->second.received >= triggeredCheckFreshness)
        session.sendCheck(path, now);
}

void takeCheckAnswer(TraversalSession& session, ByteView payload, const TraversalPath& path,
                     TraversalSession::Instant now) {
    if (!session.paths.recordValidation(payload.first(TraversalSession::huntTokenLength), path, now)) return;
    ++session.metrics.checksAnswered;
    session.reportPath();
}

void answerHunt(TraversalSession& session, ByteView token, const TraversalPath& path, TraversalSession::Instant now) {
    if (!admitAnswer(session.huntTriggered, path, now)) return;
    session.sendDatagram(session.authentication->seal(TraversalSession::PacketType::huntAnswer, token), path.endpoint,
                         path.socket);
    if (!session.paths.validated.contains(path)) session.sendHunt(path, now);
}

/// The answer is consumed whatever it proves: a token is good once.
void takeHuntAnswer(TraversalSession& session, ByteView token, const TraversalPath& path,
                    TraversalSession::Instant now) {
    auto pending = session.huntPending.find(Bytes(token.begin(), token.end()));
    if (pending == session.huntPending.end()) return;
    const auto [probed, sent] = pending->second;
    session.huntPending.erase(pending);
    if (probed == path && now - sent < huntAnswerLifetime) session.sendCheck(path, session.now());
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
    case PacketType::quicDatagram:
        if (length == 0 || length > TraversalSession::largestQUICDatagram) break;
        ++session.metrics.directPacketsReceived;
        session.deliverToEngine(packet.payload);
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

void takeDatagram(TraversalSession& session, const TraversalDatagramSocket::Datagram& datagram,
                  std::int64_t socketIndex) {
    switch (screenTraversalDatagram(datagram.bytes, datagram.source, TraversalSession::largestDirectDatagram,
                                    session.configuration.allowLoopback)) {
    case TraversalDatagramScreening::bindingResponse:
        session.handleBindingResponse(datagram, socketIndex);
        return;
    case TraversalDatagramScreening::peerPacket:
        break;
    default:
        return;
    }
    if (!session.authentication) return;
    auto packet = session.authentication->openView(datagram.bytes, TraversalSession::maximumControlPacketLength);
    if (packet) dispatchPeerPacket(session, *packet, TraversalPath{datagram.source, socketIndex});
}

}  // namespace

asio::awaitable<void> TraversalSession::receiveDatagrams(TraversalDatagramIO io, std::int64_t socketIndex) {
    std::size_t sinceYield = 0;
    for (;;) {
        auto receiving = io.incoming.next();
        std::optional<TraversalDatagramSocket::Datagram> datagram = co_await std::move(receiving);
        if (!datagram) co_return;
        if (++sinceYield == intakeDatagramsBetweenYields) {
            sinceYield = 0;
            co_await asio::post(asio::use_awaitable);
        }
        if (lifetime->isClosed() || !directAvailable) co_return;
        takeDatagram(*this, *datagram, socketIndex);
    }
}

}  // namespace vantely
