/*
 * Decides what happens to the relay's sessions under the caller's lock, leaving socket closes and
 * timer cancellations to `RelayEffects`. A grant creates a session, `admit` attaches a socket to a
 * side, and `forward` tags chunks, holds or delivers them and matches acknowledgements. When a
 * socket is lost, a session with carrier version 1 moves to a new epoch that both sides must join
 * again, while others end. Frames and end reports from a socket that no longer carries its side
 * change nothing.
 */
#include "AccessService/Relay/RelaySessionTable.hpp"

#include <algorithm>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Crypto/Hashing.hpp"

namespace vantely::service {
namespace {

Bytes relayReadyMessage(const UUID& sessionID, std::optional<std::uint64_t> carrierEpoch) {
    RelayReady ready{sessionID, static_cast<std::int64_t>(relay_frame::windowChunks), carrierEpoch};
    return bytesOf(coding::canonicalJSON(ready));
}

}  // namespace

void RelaySessionTable::grant(RelaySessionGrant grant, std::int64_t wallNow, RelayEffects& effects) {
    // A repeated grant replaces the session; without this, `emplace` would keep the old one.
    end(grant.sessionID, effects);
    const UUID sessionID = grant.sessionID;
    // With `expiresAt` 1000 and `wallNow` 940 the window is 60 seconds; at 1010 it is 0, not -10.
    const std::int64_t window = std::max<std::int64_t>(grant.expiresAt - wallNow, 0);
    Session session(std::move(grant), RelayTagKey::random());
    session.firstJoinTimer = effects.startTimer(sessionID, {RelayTimer::Kind::firstJoinWindow, 0, window});
    sessions_.emplace(sessionID, std::move(session));
}

std::optional<RelaySessionGrant> RelaySessionTable::grantOf(const UUID& sessionID) const {
    auto at = sessions_.find(sessionID);
    if (at == sessions_.end()) return std::nullopt;
    return at->second.grant;
}

std::optional<std::uint64_t> RelaySessionTable::epochOf(const UUID& sessionID) const {
    auto at = sessions_.find(sessionID);
    if (at == sessions_.end()) return std::nullopt;
    return at->second.epoch;
}

std::optional<std::uint16_t> RelaySessionTable::admit(const UUID& sessionID, RelayRole role, bool reattaching,
                                                      std::int64_t wallNow,
                                                      std::shared_ptr<RelayAttachment> attachment,
                                                      RelayEffects& effects) {
    auto at = sessions_.find(sessionID);
    if (at == sessions_.end()) return websocket_close::joinRefused;
    Session& session = at->second;
    Side& side = session.side(role);
    // A first join must come in time; a later one is a re-attachment, which
    // only a session whose carrier survives a lost socket allows.
    const bool allowed = side.joined ? reattaching && session.grant.carrierVersion == 1
                                     : !reattaching && wallNow < session.grant.expiresAt;
    if (!allowed) return websocket_close::joinRefused;
    // The same role joining again while its old socket is attached costs an epoch, which also
    // closes the peer's socket. On false the session is erased and `session` and `side` dangle, so
    // nothing below may run.
    if (side.attached && !startNewEpoch(at, effects)) return websocket_close::sessionEnded;

    // Stays set when the socket is lost, so the next join of this side counts as a re-attachment.
    side.joined = true;
    side.attached = attachment;
    std::optional<std::uint64_t> carrierEpoch;
    if (session.grant.carrierVersion == 1) carrierEpoch = session.epoch;
    // Queued before the held frames, so ready is the first message the client gets after joining.
    attachment->deliver(relayReadyMessage(sessionID, carrierEpoch));
    // Chunks the peer sent while this side had no socket; their tags stay outstanding until
    // acknowledged.
    for (Bytes& frame : session.peerOf(role).sent.held) attachment->deliver(std::move(frame));
    session.peerOf(role).sent.held.clear();
    return std::nullopt;
}

RelaySessionTable::Session* RelaySessionTable::find(const UUID& sessionID, RelayRole role,
                                                    const RelayAttachment& attachment) {
    auto at = sessions_.find(sessionID);
    if (at == sessions_.end() || at->second.side(role).attached.get() != &attachment) return nullptr;
    return &at->second;
}

RelayForwarding RelaySessionTable::forward(const UUID& sessionID, RelayRole role, const RelayAttachment& attachment,
                                           Bytes message) {
    Session* session = find(sessionID, role, attachment);
    if (!session) return {RelayFrameOutcome::detached, nullptr};
    auto frame = readRelayClientFrame(message);
    if (!frame) return {};
    Side& peer = session->peerOf(role);

    if (frame->isData) {
        Direction& sent = session->side(role).sent;
        // Counts unacknowledged chunks, held ones included, so with a window of 16 the seventeenth
        // is refused and `held` stays bounded.
        if (sent.outstanding.size() >= relay_frame::windowChunks) return {};
        Bytes tag = session->tags.tag(role, session->epoch, sent.nextSequence++);
        append(message, tag);
        sent.outstanding.push_back(std::move(tag));
        if (!peer.attached) {
            sent.held.push_back(std::move(message));
            return {RelayFrameOutcome::forwarded, nullptr};
        }
        peer.attached->deliver(std::move(message));
        return {RelayFrameOutcome::forwarded, peer.attached};
    }

    // An acknowledgement answers the oldest chunk the peer sent to this socket.
    Direction& acknowledged = peer.sent;
    // Acknowledgements must come in sending order: with chunks 1 and 2 outstanding, the tag of 2
    // is refused until 1 is acknowledged. The empty test guards `front()`.
    if (acknowledged.outstanding.empty() ||
        !crypto::constantTimeEqual(frame->acknowledgedTag, acknowledged.outstanding.front()))
        return {};
    acknowledged.outstanding.pop_front();
    if (peer.attached) peer.attached->deliver(std::move(message));
    return {RelayFrameOutcome::forwarded, peer.attached};
}

void RelaySessionTable::socketEnded(const UUID& sessionID, RelayRole role, const RelayAttachment& attachment,
                                    std::uint16_t code, RelayEffects& effects) {
    Session* session = find(sessionID, role, attachment);
    if (!session) return;
    // Cleared first, so the socket that already ended is not closed again by what follows.
    session->side(role).attached.reset();
    auto at = sessions_.find(sessionID);
    if (code == websocket_close::normal) {
        endSession(at, effects);
        return;
    }
    sideLost(at, effects);
}

void RelaySessionTable::sideLost(Sessions::iterator at, RelayEffects& effects) {
    if (at->second.grant.carrierVersion != 1) {
        endSession(at, effects);
        return;
    }
    startNewEpoch(at, effects);
}

// `at` is invalid after a false return, because the session was erased. With `maximumEpoch` 3, a
// loss in epoch 2 leads to 3 and the next one ends the session.
bool RelaySessionTable::startNewEpoch(Sessions::iterator at, RelayEffects& effects) {
    Session& session = at->second;
    if (session.epoch >= limits_.maximumEpoch) {
        endSession(at, effects);
        return false;
    }
    ++session.epoch;
    // What was in flight belonged to the sockets of the old epoch.
    for (Side& side : session.sides) {
        side.sent = Direction{};
        effects.close(std::exchange(side.attached, nullptr), websocket_close::epochRestart);
    }
    effects.cancel(std::move(session.reattachTimer));
    // The raised generation disarms an older timer that had already woken and was waiting for the
    // lock when it was cancelled.
    session.reattachTimer = effects.startTimer(
        at->first, {RelayTimer::Kind::reattachWindow, ++session.reattachGeneration, limits_.reattachSeconds});
    return true;
}

// Erases the session, so the iterator and references into it are dead afterwards; attachments and
// timers are moved into `effects` first.
void RelaySessionTable::endSession(Sessions::iterator at, RelayEffects& effects) {
    Session& session = at->second;
    for (Side& side : session.sides) effects.close(std::move(side.attached), websocket_close::sessionEnded);
    effects.cancel(std::move(session.firstJoinTimer));
    effects.cancel(std::move(session.reattachTimer));
    sessions_.erase(at);
}

void RelaySessionTable::end(const UUID& sessionID, RelayEffects& effects) {
    auto at = sessions_.find(sessionID);
    if (at != sessions_.end()) endSession(at, effects);
}

void RelaySessionTable::endRoute(const AccessRoute& route, RelayEffects& effects) {
    for (auto at = sessions_.begin(); at != sessions_.end();) {
        auto next = std::next(at);
        if (at->second.grant.route == route) endSession(at, effects);
        at = next;
    }
}

void RelaySessionTable::endAll(RelayEffects& effects) {
    while (!sessions_.empty()) endSession(sessions_.begin(), effects);
}

// Timers keep running after successful joins, so a firing proves nothing by itself and the sides
// are examined again.
void RelaySessionTable::timerFired(const UUID& sessionID, RelayTimer timer, RelayEffects& effects) {
    auto at = sessions_.find(sessionID);
    if (at == sessions_.end()) return;
    const Session& session = at->second;
    bool expired = false;
    if (timer.kind == RelayTimer::Kind::firstJoinWindow) {
        expired = std::ranges::any_of(session.sides, [](const Side& side) { return !side.joined; });
    } else if (timer.generation == session.reattachGeneration) {
        // A side that never joined is left to the first-join window.
        expired = std::ranges::any_of(session.sides, [](const Side& side) { return side.joined && !side.attached; });
    }
    if (expired) endSession(at, effects);
}

}  // namespace vantely::service
