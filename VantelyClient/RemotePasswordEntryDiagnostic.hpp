#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <variant>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyClient/RemoteConnectionID.hpp"
#include "VantelyClient/RemoteHostKeyboardState.hpp"
#include "VantelyClient/RemoteHostScreenLockState.hpp"
#include "VantelyClient/RemoteHostSessionMetadata.hpp"
#include "VantelyClient/RemotePasswordEntryResult.hpp"
#include "VantelyClient/RemotePasswordTarget.hpp"
#include "VantelyClient/RemotePasswordWake.hpp"

namespace vantely {

/// One event of a password entry, as a client records it. It holds the
/// host's state around the event and nothing of what was typed: no field can
/// carry the password, the user name, a key, a character, the number of keys
/// or the host's input source.
struct RemotePasswordEntryDiagnostic {
    /// Why an entry was refused before it began.
    VANTELY_NESTED_ENUM(Refusal, inputUnavailable, credentialsUnavailable, unsupportedPassword, unencryptedInput)

    /// An entry was asked for, refused, or finished with a result.
    struct Event {
        struct Asked {
            RemotePasswordTarget target = RemotePasswordTarget::secureField;
            friend bool operator==(const Asked&, const Asked&) = default;
        };
        struct Refused {
            Refusal refusal = Refusal::inputUnavailable;
            friend bool operator==(const Refused&, const Refused&) = default;
        };
        struct Finished {
            RemotePasswordTarget target = RemotePasswordTarget::secureField;
            RemotePasswordEntryResult result = RemotePasswordEntryResult::submitted;
            friend bool operator==(const Finished&, const Finished&) = default;
        };
        std::variant<Asked, Refused, Finished> value;

        static Event asked(RemotePasswordTarget target) { return {Asked{target}}; }
        static Event refused(Refusal refusal) { return {Refused{refusal}}; }
        static Event finished(RemotePasswordTarget target, RemotePasswordEntryResult result) {
            return {Finished{target, result}};
        }

        friend bool operator==(const Event&, const Event&) = default;
    };

    /// Keeps the secure-input flag and revision of the keyboard state and the
    /// login-window flag and screen lock of the session, and drops the rest.
    RemotePasswordEntryDiagnostic(Event event, RemoteConnectionID connectionID, const RemoteHostKeyboardState& keyboard,
                                  const RemoteHostSessionMetadata& session, std::optional<RemotePasswordWake> wake);

    RemoteConnectionID connectionID;
    Event event;
    /// Absent when the host reported nothing about secure input.
    std::optional<bool> secureInput;
    /// The keyboard state's revision, comparable with a wake's keyboardReportsBefore.
    std::uint64_t keyboardReports = 0;
    std::optional<bool> isAtLoginWindow;
    RemoteHostScreenLockState screenLock = RemoteHostScreenLockState::unknown;
    /// The wake step that preceded the entry, if any.
    std::optional<RemotePasswordWake> wake;

    friend bool operator==(const RemotePasswordEntryDiagnostic&, const RemotePasswordEntryDiagnostic&) = default;
};

/// Every field by name; there is nothing secret to leave out.
std::ostream& operator<<(std::ostream& out, const RemotePasswordEntryDiagnostic& diagnostic);

}  // namespace vantely
