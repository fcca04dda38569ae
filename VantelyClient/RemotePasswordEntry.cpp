/*
 * Types a password into a field on the remote computer key by key, and can nudge the pointer
 * beforehand to see which field takes it. Both public procedures pack their parameters into one
 * hooks value and run on the main actor. An entry checks the password and the sequence, records
 * the host's keyboard state as a baseline, then compares against it before each password key. Its
 * stages end early by throwing a stop that carries the result. keys() decides what can be typed,
 * for supports() and the entry alike.
 */
#include "VantelyClient/RemotePasswordEntry.hpp"

#include <string>
#include <utility>

#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Text/Unicode.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::asio::awaitable;
using PasswordEntryResult = RemotePasswordEntryResult;

// One entry, waits included, must end within this time of its start: a host
// that stalls must not leave the password half typed for long.
constexpr auto entryTimeLimit = 10s;
// Between two looks at whether earlier input is still being delivered.
constexpr auto pendingPollInterval = 15ms;
constexpr std::size_t maximumPasswordScalars = 256;
// A scalar is at most four UTF-8 bytes: a longer text has too many.
constexpr std::size_t maximumPasswordBytes = maximumPasswordScalars * 4;

/// What both procedures are handed besides their own parameters.
struct PasswordEntryHooks {
    RemoteInputSequence sequence;
    RemotePasswordEntry::KeyboardReader keyboard;
    RemotePasswordEntry::SessionReader session;
    RemotePasswordEntry::CurrentCheck isCurrent;
    runtime::Clock clock;

    /// The caller still wants the input and the sequence may still carry a
    /// secret, asked in this order and only as far as needed.
    bool inputWanted() const { return isCurrent() && sequence.valid() && sequence.confidential(); }
    // An unknown state counts as not being at the login window, so going from unknown to false is
    // no change, while unknown to true is one.
    bool atLoginWindow() const { return session().isAtLoginWindow.value_or(false); }
};

/// Whether the sleep ran its full time; a cancelled or failed sleep did not.
awaitable<bool> sleptFully(const runtime::Clock& clock, runtime::Clock::duration duration) {
    bool slept = true;
    try {
        auto sleeping = clock.sleep(duration);
        co_await std::move(sleeping);
    } catch (...) {
        // The exception ends here as a plain false: wakeOnMainActor() then returns what it has,
        // and pause() turns it into an interrupted stop.
        slept = false;
    }
    co_return slept;
}

// The keyboard revision is read before any input is sent, so it predates whatever the pointer move
// causes.
awaitable<RemotePasswordWake> wakeOnMainActor(PasswordEntryHooks hooks, std::optional<RemotePointerPosition> position) {
    const auto token = co_await runtime::currentCancellation();
    auto live = [&] { return !token.isCancelled() && hooks.inputWanted(); };
    using Nudge = RemotePasswordWake::Nudge;
    using Skip = RemotePasswordWake::Skip;

    // A moved pointer unless a branch below skips the move.
    RemotePasswordWake wake{
        .nudge = Nudge::pointer(), .keyboardReportsBefore = hooks.keyboard().revision, .waited = {}, .target = {}};
    if (!live()) {
        wake.nudge = Nudge::skipped(Skip::ticketUnavailable);
    } else if (!position) {
        wake.nudge = Nudge::skipped(Skip::positionUnknown);
    } else if (hooks.sequence.focusAction() != RemoteInputAdmission::accepted ||
               hooks.sequence.submitAction(RemoteInputSequenceAction::move(*position)) !=
                   RemoteInputAdmission::accepted) {
        // Either refusal ends here; when the focus action is refused, the move is not submitted at
        // all.
        wake.nudge = Nudge::skipped(Skip::refused);
    } else {
        bool settled = co_await sleptFully(hooks.clock, RemotePasswordEntry::settleDelay);
        // The nudge still reads as a pointer move, since it was sent, but waited and target keep
        // their initial values.
        if (!settled) co_return wake;
        wake.waited = RemotePasswordEntry::settleDelay;
    }
    // Asked again because the sleep gave the caller and the sequence time to change. A skipped
    // nudge also gets here, so with an unknown position the target is still looked for, without a
    // wait.
    if (live()) wake.target = detectedRemotePasswordTarget(hooks.keyboard(), hooks.session());
    co_return wake;
}

/// Ends the entry from inside a stage with its result.
struct PasswordEntryStop {
    PasswordEntryResult result;
};

/// One entry, from its checks to its result; the caller abandons the
/// sequence where the result asks for it.
class PasswordEntryRun {
public:
    PasswordEntryRun(PasswordEntryHooks hooks, runtime::CancellationToken token)
        : hooks_(std::move(hooks)), token_(std::move(token)) {}

    // Every return before the focus action leaves the host without any input from this entry.
    awaitable<PasswordEntryResult> run(std::string_view password, RemotePasswordTarget target, bool wakeWithKey) {
        auto keys = RemotePasswordEntry::keys(password);
        if (!keys) co_return PasswordEntryResult::unsupportedPassword;
        if (!hooks_.sequence.confidential()) co_return PasswordEntryResult::unencryptedInput;
        // Must be set before the first live(), which compares against it. The one deadline covers
        // waking, typing and the final drain together.
        deadline_ = hooks_.clock.now() + entryTimeLimit;
        if (!live()) co_return PasswordEntryResult::inputUnavailable;
        baseline_ = hooks_.keyboard();
        const auto session = hooks_.session();
        atLoginWindow_ = session.isAtLoginWindow.value_or(false);
        // Only a secureField target is checked against the host's state; other targets go on
        // without this test.
        if (target == RemotePasswordTarget::secureField &&
            detectedRemotePasswordTarget(baseline_, session) != RemotePasswordTarget::secureField)
            co_return PasswordEntryResult::fieldNotSecure;
        if (hooks_.sequence.focusAction() != RemoteInputAdmission::accepted)
            co_return PasswordEntryResult::inputUnavailable;

        PasswordEntryResult result = PasswordEntryResult::submitted;
        try {
            // With secure input already on, the Backspace is left out and the first baseline stays
            // in use.
            if (wakeWithKey && baseline_.secureInput != true) {
                auto waking = wakeField();
                co_await std::move(waking);
            }
            auto typing = type(*keys, target);
            co_await std::move(typing);
        } catch (const PasswordEntryStop& stop) {
            result = stop.result;
        } catch (...) {
            // Keys may already have been sent when something unexpected is thrown, so it becomes a
            // result for which enterOnMainActor() cancels the sequence.
            result = PasswordEntryResult::interrupted;
        }
        co_return result;
    }

private:
    // The limit is exclusive: exactly ten seconds after the start the entry is no longer live.
    bool live() const { return !token_.isCancelled() && hooks_.clock.now() < deadline_ && hooks_.inputWanted(); }

    void requireLive() const {
        if (!live()) throw PasswordEntryStop{PasswordEntryResult::interrupted};
    }

    // A difference from the baseline stops the entry before its next key, so the rest of the
    // password is not sent to a host whose state has moved on.
    void requireUnchanged() const {
        if (hooks_.keyboard() != baseline_ || hooks_.atLoginWindow() != atLoginWindow_)
            throw PasswordEntryStop{PasswordEntryResult::secureInputChanged};
    }

    // Acceptance means only that the sequence took the key; its delivery is followed through
    // pending().
    void press(const RemoteKey& key) const {
        if (hooks_.sequence.submitAction(RemoteInputSequenceAction::key(key)) != RemoteInputAdmission::accepted)
            throw PasswordEntryStop{PasswordEntryResult::inputUnavailable};
    }

    awaitable<void> pause(runtime::Clock::duration duration) const {
        bool slept = co_await sleptFully(hooks_.clock, duration);
        if (!slept) throw PasswordEntryStop{PasswordEntryResult::interrupted};
    }

    /// A Backspace makes a sleeping field show itself; the keyboard state
    /// read once it settled is what the password is typed against.
    awaitable<void> wakeField() {
        press(RemoteKey::named(RemoteKey::Named::backspace));
        // Only liveness is checked in this wait: the Backspace is expected to alter the keyboard
        // state, so requireUnchanged() would stop the entry here.
        while (hooks_.sequence.pending()) {
            co_await pause(pendingPollInterval);
            requireLive();
        }
        co_await pause(RemotePasswordEntry::settleDelay);
        requireLive();
        // The login window state must be as it was at the start, while the keyboard state may
        // differ and becomes the new baseline.
        if (hooks_.atLoginWindow() != atLoginWindow_) throw PasswordEntryStop{PasswordEntryResult::secureInputChanged};
        baseline_ = hooks_.keyboard();
    }

    awaitable<void> type(const std::vector<RemoteKey>& keys, RemotePasswordTarget target) {
        for (const auto& key : keys) {
            // Liveness comes first, so an expired entry reports interrupted even if the host's
            // state changed too. Nothing suspends between these checks and the press.
            requireLive();
            requireUnchanged();
            press(key);
            co_await pause(RemotePasswordEntry::keystrokeInterval);
        }
        co_await drain();
        // Without a Return the entry ends here, and run() still reports submitted.
        if (target == RemotePasswordTarget::anyField) co_return;
        co_await pause(RemotePasswordEntry::submitDelay);
        // The drain and the pause left time for changes, so both checks are repeated right before
        // Return.
        requireLive();
        requireUnchanged();
        press(RemoteKey::named(RemoteKey::Named::returnKey));
        co_await drain();
    }

    /// Until earlier input is delivered, with the conditions and the host's
    /// state checked while it is not.
    awaitable<void> drain() const {
        if (!hooks_.sequence.pending()) co_return;
        for (;;) {
            co_await pause(pendingPollInterval);
            requireLive();
            // Once all is delivered the host's state is no longer compared, as the Return itself
            // may take the host away from the login window.
            if (!hooks_.sequence.pending()) co_return;
            requireLive();
            requireUnchanged();
        }
    }

    PasswordEntryHooks hooks_;
    runtime::CancellationToken token_;
    runtime::ContinuousInstant deadline_{};
    // Replaced once by wakeField(), if that runs; atLoginWindow_ keeps its value from the start.
    RemoteHostKeyboardState baseline_;
    bool atLoginWindow_ = false;
};

// The password is held by value because run() gets only a view of it, which must stay valid across
// its suspensions.
awaitable<PasswordEntryResult> enterOnMainActor(std::string password, RemotePasswordTarget target, bool wakeWithKey,
                                                PasswordEntryHooks hooks) {
    const auto token = co_await runtime::currentCancellation();
    // Copied before hooks is moved into the entry, as the sequence may have to be cancelled
    // afterwards.
    const auto sequence = hooks.sequence;
    PasswordEntryRun entry(std::move(hooks), token);
    PasswordEntryResult result = co_await entry.run(password, target, wakeWithKey);
    // fieldNotSecure is returned before the focus action, so the sequence is left as it is. Other
    // failures cancel it, even those found before any input.
    if (result != PasswordEntryResult::submitted && result != PasswordEntryResult::fieldNotSecure)
        sequence.cancelAction();
    co_return result;
}

}  // namespace

// Uses the entry's own conversion, so a password accepted here is not refused later as
// unsupportedPassword.
bool RemotePasswordEntry::supports(const RemoteCredentials& credentials) {
    return keys(credentials.password).has_value();
}

std::optional<std::vector<RemoteKey>> RemotePasswordEntry::keys(std::string_view password) {
    // Bounds the decoding work: 1025 bytes are refused undecoded. The scalar count is still needed
    // below, since 300 ASCII characters pass this test with 300 bytes.
    if (password.size() > maximumPasswordBytes) return std::nullopt;
    auto scalars = text::scalars(password);
    if (!scalars || scalars->empty() || scalars->size() > maximumPasswordScalars) return std::nullopt;
    std::vector<RemoteKey> keys;
    keys.reserve(scalars->size());
    for (char32_t scalar : *scalars) {
        auto key = RemoteKey::unicodeScalar(scalar);
        // One scalar without a keysym refuses the whole password; dropping it would type a
        // different one.
        if (!key.keysym()) return std::nullopt;
        keys.push_back(key);
    }
    return keys;
}

runtime::asio::awaitable<RemotePasswordWake> RemotePasswordEntry::wake(RemoteInputSequence sequence,
                                                                       std::optional<RemotePointerPosition> position,
                                                                       KeyboardReader keyboard, SessionReader session,
                                                                       CurrentCheck isCurrent, runtime::Clock clock) {
    return runtime::MainActor::run(
        [hooks = PasswordEntryHooks{std::move(sequence), std::move(keyboard), std::move(session), std::move(isCurrent),
                                    std::move(clock)},
         position]() mutable { return wakeOnMainActor(std::move(hooks), position); });
}

runtime::asio::awaitable<RemotePasswordEntryResult> RemotePasswordEntry::enter(
    RemoteCredentials credentials, RemotePasswordTarget target, RemoteInputSequence sequence, bool wakeWithKey,
    KeyboardReader keyboard, SessionReader session, CurrentCheck isCurrent, runtime::Clock clock) {
    return runtime::MainActor::run(
        [password = std::move(credentials.password), target, wakeWithKey,
         hooks = PasswordEntryHooks{std::move(sequence), std::move(keyboard), std::move(session), std::move(isCurrent),
                                    std::move(clock)}]() mutable {
            // Moves the captures out, so the lambda is good for a single call.
            return enterOnMainActor(std::move(password), target, wakeWithKey, std::move(hooks));
        });
}

}  // namespace vantely
