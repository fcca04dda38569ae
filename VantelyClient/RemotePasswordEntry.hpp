#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyClient/RemoteCredentials.hpp"
#include "VantelyClient/RemoteHostKeyboardState.hpp"
#include "VantelyClient/RemoteHostSessionMetadata.hpp"
#include "VantelyClient/RemoteInputSequence.hpp"
#include "VantelyClient/RemoteKey.hpp"
#include "VantelyClient/RemotePasswordEntryResult.hpp"
#include "VantelyClient/RemotePasswordTarget.hpp"
#include "VantelyClient/RemotePasswordWake.hpp"
#include "VantelyClient/RemotePointerPosition.hpp"

namespace vantely {

/// Types the user's stored password into the host's login window or lock
/// screen through the session's scripted input sequence, one key at a time,
/// checking before every key that the caller still wants it, the sequence is
/// still confidential and the host's keyboard state has not changed. The
/// password never leaves the input path: nothing here logs, records or
/// reports a key or a character.
///
/// Both procedures hop onto the main executor (runtime::MainActor, which
/// must be installed) and call every closure and sequence function there.
/// They suspend only in the clock's sleeps, and never fail once there: the
/// wake step always returns a record and the entry a result. The closures
/// themselves are expected not to throw.
///
/// A client may run wake() first (its target says what the host's state
/// suggests), then enter() with a target; supports() may be asked any time.
class RemotePasswordEntry {
public:
    RemotePasswordEntry() = delete;

    using KeyboardReader = std::function<RemoteHostKeyboardState()>;
    using SessionReader = std::function<RemoteHostSessionMetadata()>;
    /// Whether the caller still wants the operation.
    using CurrentCheck = std::function<bool()>;

    /// Wait after each accepted password key, the last one too.
    static constexpr std::chrono::milliseconds keystrokeInterval{30};
    /// Wait between the drained password and the Return key.
    static constexpr std::chrono::milliseconds submitDelay{200};
    /// Wait after the wake step's pointer move and after the wake key, for
    /// the host to show its password field.
    static constexpr std::chrono::milliseconds settleDelay{600};

    /// Whether the credentials' password can be typed (the user name is not
    /// looked at).
    static bool supports(const RemoteCredentials& credentials);

    /// The keys that type `password` (UTF-8), one per Unicode scalar without
    /// normalisation; nothing for an empty or malformed password, one of more
    /// than 256 scalars, or one with a scalar no keysym carries (controls,
    /// U+007F to U+009F, surrogates, U+FDD0 to U+FDEF, U+FFFE and above).
    static std::optional<std::vector<RemoteKey>> keys(std::string_view password);

    /// Moves the pointer to `position` so the host shows its password field,
    /// waits settleDelay, and reads which target the host's state suggests.
    /// Never calls the sequence's cancelAction.
    static runtime::asio::awaitable<RemotePasswordWake> wake(RemoteInputSequence sequence,
                                                             std::optional<RemotePointerPosition> position,
                                                             KeyboardReader keyboard, SessionReader session,
                                                             CurrentCheck isCurrent, runtime::Clock clock);

    /// Types the password of `credentials` into `target` within 10 s of the
    /// clock. With `wakeWithKey`, a Backspace first wakes the field when the
    /// host does not report secure input. Every result but submitted and
    /// fieldNotSecure abandons the sequence (cancelAction, exactly once); a
    /// caller told fieldNotSecure may try another target with the same one.
    static runtime::asio::awaitable<RemotePasswordEntryResult> enter(RemoteCredentials credentials,
                                                                     RemotePasswordTarget target,
                                                                     RemoteInputSequence sequence, bool wakeWithKey,
                                                                     KeyboardReader keyboard, SessionReader session,
                                                                     CurrentCheck isCurrent, runtime::Clock clock);
};

}  // namespace vantely
