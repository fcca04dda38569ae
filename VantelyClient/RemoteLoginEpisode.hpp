#pragma once

#include <variant>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/Hashing.hpp"
#include "VantelyClient/RemoteLoginEpisodeID.hpp"
#include "VantelyClient/RemoteLoginStopReason.hpp"

namespace vantely {

/// One occurrence of the login window or lock screen within a connection:
/// when it began, where the client's attempt to get past it stands, and
/// whether an unlock may be requested in it.
struct RemoteLoginEpisode {
    /// Began when the connection was made; began later in the session.
    VANTELY_NESTED_ENUM(Timing, onConnection, duringSession);

    /// Where the automatic attempt stands. Equal when the case and, for
    /// `Stopped`, the reason are equal.
    struct Attempt {
        /// Made and stopped for the reason.
        struct Stopped {
            RemoteLoginStopReason reason;
            friend bool operator==(const Stopped&, const Stopped&) = default;
        };
        struct NotAttempted : PayloadFreeCase<NotAttempted> {};
        struct Running : PayloadFreeCase<Running> {};
        /// The password was submitted.
        struct Submitted : PayloadFreeCase<Submitted> {};
        using Value = std::variant<Stopped, NotAttempted, Running, Submitted>;

        Value value;

        static Attempt stopped(RemoteLoginStopReason reason) { return {Stopped{reason}}; }
        static Attempt notAttempted() { return {NotAttempted{}}; }
        static Attempt running() { return {Running{}}; }
        static Attempt submitted() { return {Submitted{}}; }

        friend bool operator==(const Attempt&, const Attempt&) = default;
    };

    RemoteLoginEpisodeID id;
    Timing timing = Timing::onConnection;
    Attempt attempt = Attempt::notAttempted();
    bool canRequestUnlock = false;

    friend bool operator==(const RemoteLoginEpisode&, const RemoteLoginEpisode&) = default;
};

}  // namespace vantely
