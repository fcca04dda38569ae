#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

#include "AccessService/Records/RelaySessionGrant.hpp"
#include "AccessService/Relay/RelayAttachment.hpp"
#include "AccessService/Relay/RelayEffects.hpp"
#include "AccessService/Relay/RelayFrames.hpp"
#include "AccessService/Relay/RelayLimits.hpp"
#include "VantelyAccessProtocol/WebSocketCloseCodes.hpp"

// The relay's sessions and every rule about them once a join has proved
// itself: who may join or re-attach, carrier epochs, tags, the window,
// acknowledgements, chunks held until the peer joins, and how a session ends.
// Plain state without locking or waiting; the relay service keeps it behind
// one lock, and sockets act on the effects after the lock is released.
//
// The close codes it decides (sessionEnded, joinRefused, epochRestart) are
// websocket_close's, which says when each is sent.

namespace vantely::service {

enum class RelayFrameOutcome {
    forwarded,
    /// The frame breaks the layout, the window or the acknowledgement order.
    violation,
    /// The socket no longer carries its side (replaced, or the session ended).
    detached,
};

/// What became of one frame, and the socket it was queued on (none when the
/// peer is away and the frame is held), to be flushed once the lock is released.
struct RelayForwarding {
    RelayFrameOutcome outcome = RelayFrameOutcome::violation;
    std::shared_ptr<RelayAttachment> receiver;
};

class RelaySessionTable {
public:
    explicit RelaySessionTable(RelayLimits limits) : limits_(limits) {}

    /// Makes the session joinable until its `expiresAt` (wall-clock seconds);
    /// a session of the same id is ended first.
    void grant(RelaySessionGrant grant, std::int64_t wallNow, RelayEffects& effects);
    std::optional<RelaySessionGrant> grantOf(const UUID& sessionID) const;
    /// The session's current carrier epoch.
    std::optional<std::uint64_t> epochOf(const UUID& sessionID) const;

    /// Admits a proven join of `role` on `attachment`: queues the ready message
    /// and the chunks held for the role, for the caller to flush. Nothing on
    /// success, else the close code for the joining socket (4003 refused, 4000
    /// the session ended).
    std::optional<std::uint16_t> admit(const UUID& sessionID, RelayRole role, bool reattaching, std::int64_t wallNow,
                                       std::shared_ptr<RelayAttachment> attachment, RelayEffects& effects);

    /// One frame from `role`'s socket; data takes `message` over, its tag appended.
    RelayForwarding forward(const UUID& sessionID, RelayRole role, const RelayAttachment& attachment, Bytes message);

    /// The socket of `role` ended with `code`; ignored unless it still carries its side.
    void socketEnded(const UUID& sessionID, RelayRole role, const RelayAttachment& attachment, std::uint16_t code,
                     RelayEffects& effects);

    void end(const UUID& sessionID, RelayEffects& effects);
    void endRoute(const AccessRoute& route, RelayEffects& effects);
    void endAll(RelayEffects& effects);
    void timerFired(const UUID& sessionID, RelayTimer timer, RelayEffects& effects);

    std::size_t sessionCount() const { return sessions_.size(); }

private:
    /// The chunks one side sent in the current epoch.
    struct Direction {
        std::uint64_t nextSequence = 0;
        /// Tags of chunks delivered or held, not yet acknowledged, oldest first.
        std::deque<Bytes> outstanding;
        /// Delivered frames kept until the peer's socket joins.
        std::deque<Bytes> held;
    };
    struct Side {
        bool joined = false;
        std::shared_ptr<RelayAttachment> attached;
        Direction sent;
    };
    struct Session {
        Session(RelaySessionGrant granted, RelayTagKey key) : grant(std::move(granted)), tags(std::move(key)) {}

        RelaySessionGrant grant;
        RelayTagKey tags;
        std::uint64_t epoch = 0;
        std::array<Side, 2> sides;
        std::uint64_t reattachGeneration = 0;
        runtime::Task<> firstJoinTimer;
        runtime::Task<> reattachTimer;

        Side& side(RelayRole role) { return sides[static_cast<std::size_t>(role)]; }
        Side& peerOf(RelayRole role) { return sides[1 - static_cast<std::size_t>(role)]; }
    };
    using Sessions = std::unordered_map<UUID, Session>;

    /// Session `at` lost a side's socket; ends it unless its carrier can resume.
    void sideLost(Sessions::iterator at, RelayEffects& effects);
    /// Starts the next epoch and closes both sides' sockets; ends the session
    /// instead when the epochs are used up. Returns whether it goes on.
    bool startNewEpoch(Sessions::iterator at, RelayEffects& effects);
    void endSession(Sessions::iterator at, RelayEffects& effects);
    Session* find(const UUID& sessionID, RelayRole role, const RelayAttachment& attachment);

    RelayLimits limits_;
    Sessions sessions_;
};

}  // namespace vantely::service
