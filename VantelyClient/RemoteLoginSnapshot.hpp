#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/Hashing.hpp"
#include "VantelyClient/RemoteConnectionID.hpp"
#include "VantelyClient/RemoteLoginAvailability.hpp"
#include "VantelyClient/RemoteLoginCompletion.hpp"
#include "VantelyClient/RemoteLoginEpisode.hpp"
#include "VantelyClient/RemoteLoginPrompt.hpp"
#include "VantelyClient/RemoteLoginStopReason.hpp"
#include "VantelyClient/RemoteLoginUnavailableReason.hpp"

namespace vantely {

/// What a client knows about the remote login window or lock screen at one
/// moment: the connection it concerns (none when none), the phase, what is
/// on the remote screen, the current episode with its prompt and the latest
/// completion, whether the password could be entered now, and the automatic
/// check (none when there is no check). Equal when every field is equal.
class RemoteLoginSnapshot {
public:
    VANTELY_NESTED_ENUM(Phase, inactive, observing, locked, unlocking, unlocked);
    /// Nothing identified; the lock screen; a login screen whose account
    /// matches; waiting for the password field; an empty password field; the
    /// desktop.
    VANTELY_NESTED_ENUM(Screen, unknown, lockScreen, matchedAccount, waitingForPasswordField, emptyPasswordField,
                        desktop);

    /// Where the automatic check stands: waiting for something, unable to
    /// run, stopped, or running. Equal when the case and its reason are.
    struct AutomaticCheck {
        struct Waiting {
            RemoteLoginUnavailableReason reason;
            friend bool operator==(const Waiting&, const Waiting&) = default;
        };
        struct Unavailable {
            RemoteLoginUnavailableReason reason;
            friend bool operator==(const Unavailable&, const Unavailable&) = default;
        };
        struct Stopped {
            RemoteLoginStopReason reason;
            friend bool operator==(const Stopped&, const Stopped&) = default;
        };
        struct Checking : PayloadFreeCase<Checking> {};
        using Value = std::variant<Waiting, Unavailable, Stopped, Checking>;

        Value value;

        static AutomaticCheck waiting(RemoteLoginUnavailableReason reason) { return {Waiting{reason}}; }
        static AutomaticCheck unavailable(RemoteLoginUnavailableReason reason) { return {Unavailable{reason}}; }
        static AutomaticCheck stopped(RemoteLoginStopReason reason) { return {Stopped{reason}}; }
        static AutomaticCheck checking() { return {Checking{}}; }

        friend bool operator==(const AutomaticCheck&, const AutomaticCheck&) = default;
    };

    /// The parameters come in an order of their own (screen and check last);
    /// the fields keep the reading order above.
    RemoteLoginSnapshot(std::optional<RemoteConnectionID> connectionID, Phase phase,
                        std::optional<RemoteLoginEpisode> episode, std::optional<RemoteLoginPrompt> prompt,
                        std::optional<RemoteLoginCompletion> completion, RemoteLoginAvailability availability,
                        Screen screen, std::optional<AutomaticCheck> automaticCheck)
        : connectionID_(connectionID),
          phase_(phase),
          screen_(screen),
          episode_(std::move(episode)),
          prompt_(prompt),
          completion_(completion),
          availability_(availability),
          automaticCheck_(automaticCheck) {}

    const std::optional<RemoteConnectionID>& connectionID() const { return connectionID_; }
    Phase phase() const { return phase_; }
    Screen screen() const { return screen_; }
    const std::optional<RemoteLoginEpisode>& episode() const { return episode_; }
    const std::optional<RemoteLoginPrompt>& prompt() const { return prompt_; }
    const std::optional<RemoteLoginCompletion>& completion() const { return completion_; }
    const RemoteLoginAvailability& availability() const { return availability_; }
    const std::optional<AutomaticCheck>& automaticCheck() const { return automaticCheck_; }

    friend bool operator==(const RemoteLoginSnapshot&, const RemoteLoginSnapshot&) = default;

private:
    std::optional<RemoteConnectionID> connectionID_;
    Phase phase_;
    Screen screen_;
    std::optional<RemoteLoginEpisode> episode_;
    std::optional<RemoteLoginPrompt> prompt_;
    std::optional<RemoteLoginCompletion> completion_;
    RemoteLoginAvailability availability_;
    std::optional<AutomaticCheck> automaticCheck_;
};

}  // namespace vantely
