/*
 * Runs RemotePasswordEntry::enter and ::wake without real time or a real host, and checks the
 * result and the exact calls for each table row. A row's script fills a ScriptedPasswordHost;
 * PasswordEntryBench turns that into the callbacks and clock the operation takes, and drive runs
 * it on a loop, advancing the virtual clock whenever the operation sleeps. Callbacks that act go
 * through record, those that only answer go through observe, and both count calls made off the
 * main actor. Each row gets a fresh bench, so clock, log and action count start anew.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyClient/RemotePasswordEntry.hpp"

// The entry and the wake step against a scripted session: every call into the
// sequence is recorded with the virtual time at which it was made, so a row
// states the exact key order and the waits between the keys.

namespace vantely {
namespace {

using namespace std::chrono_literals;
using PasswordMs = std::chrono::milliseconds;
using PasswordResult = RemotePasswordEntryResult;
using PasswordTarget = RemotePasswordTarget;
namespace asio = runtime::asio;

/// One call the procedure made into the session, at a virtual time.
struct PasswordEntryCall {
    std::string what;
    PasswordMs at;

    friend bool operator==(const PasswordEntryCall&, const PasswordEntryCall&) = default;
    friend std::ostream& operator<<(std::ostream& out, const PasswordEntryCall& call) {
        return out << call.what << " @" << call.at.count() << "ms";
    }
};
using PasswordEntryCalls = std::vector<PasswordEntryCall>;

/// The session and host as a row scripts them over virtual time.
struct ScriptedPasswordHost {
    RemoteHostKeyboardState keyboard;
    std::optional<std::pair<PasswordMs, RemoteHostKeyboardState>> keyboardFrom;
    RemoteHostSessionMetadata session;
    std::optional<std::pair<PasswordMs, RemoteHostSessionMetadata>> sessionFrom;
    /// pending() holds before this time.
    PasswordMs pendingUntil{0};
    bool confidential = true;
    bool current = true;
    /// valid() fails from this time on.
    std::optional<PasswordMs> invalidFrom;
    RemoteInputAdmission focusAdmission = RemoteInputAdmission::accepted;
    /// The submitted action (counted from 1) that the sequence refuses.
    std::optional<int> refusedAction;
    /// When the test cancels the calling task.
    std::optional<PasswordMs> cancelAt;
};
using PasswordHostScript = void (*)(ScriptedPasswordHost&);

void passwordHostAsIs(ScriptedPasswordHost&) {}

std::string describedPasswordKey(const RemoteKey& key) {
    if (key == RemoteKey::named(RemoteKey::Named::backspace)) return "Backspace";
    if (key == RemoteKey::named(RemoteKey::Named::returnKey)) return "Return";
    // Appends the scalar as UTF-8, so the letter a gives "key a", the form typedEvery30ms builds
    // for the expected list.
    if (const auto* scalar = std::get_if<RemoteKey::UnicodeScalar>(&key.value)) {
        std::string text = "key ";
        text::appendUTF8(text, scalar->scalar);
        return text;
    }
    return "unexpected key";
}

std::string describedPasswordAction(const RemoteInputSequenceAction& action) {
    if (const auto* key = std::get_if<RemoteInputSequenceAction::Key>(&action.value))
        return describedPasswordKey(key->key);
    if (const auto* move = std::get_if<RemoteInputSequenceAction::Move>(&action.value))
        return "move " + std::to_string(move->position.x) + "," + std::to_string(move->position.y);
    // Whatever is neither a key nor a move. No row lists a click, so one would show up as a
    // mismatch in the calls.
    return "click";
}

/// A main event loop run by the test itself, a virtual clock, and the
/// scripted session; it records the calls and whether each ran on the loop.
class PasswordEntryBench {
public:
    explicit PasswordEntryBench(PasswordHostScript script)
        : installation_(runtime::MainActor::install(context_.get_executor())) {
        script(host_);
    }

    // The returned callbacks capture this, so the bench has to outlive the sequence and any
    // operation that holds it. valid, confidential and pending are answered from the script at the
    // current virtual time and leave no entry in the calls; focus, submit and cancel are logged.
    RemoteInputSequence sequence() {
        return {
            .valid = [this] { return observe(!host_.invalidFrom || now() < *host_.invalidFrom); },
            .confidential = [this] { return observe(host_.confidential); },
            .pending = [this] { return observe(now() < host_.pendingUntil); },
            .focusAction = [this] { return record("focus", host_.focusAdmission); },
            .submitAction =
                [this](const RemoteInputSequenceAction& action) {
                    // Counts each submitted action, the refused one included, but not the focus,
                    // which has its own callback. With refusedAction 3 and the password abc, a and
                    // b pass and c is refused. An empty refusedAction equals no number, so then
                    // nothing is refused.
                    bool refused = ++submitted_ == host_.refusedAction;
                    auto admission = refused ? RemoteInputAdmission::notReady : RemoteInputAdmission::accepted;
                    return record(describedPasswordAction(action) + (refused ? " (refused)" : ""), admission);
                },
            .cancelAction = [this] { record("cancel", true); },
        };
    }
    RemotePasswordEntry::KeyboardReader keyboard() {
        return [this] { return observe(scripted(host_.keyboard, host_.keyboardFrom)); };
    }
    RemotePasswordEntry::SessionReader session() {
        return [this] { return observe(scripted(host_.session, host_.sessionFrom)); };
    }
    RemotePasswordEntry::CurrentCheck isCurrent() {
        return [this] { return observe(host_.current); };
    }
    runtime::Clock clock() const { return virtualClock_.clock(); }

    /// Runs the operation on the loop, moving virtual time on whenever
    /// nothing else is left to run, and cancels it at the scripted time.
    template <class T>
    T drive(asio::awaitable<T> operation) {
        // Filled by storeInto when the operation returns a value. If it is still empty once the
        // task has finished, the operation threw or was cut off, and drive reports that as a
        // failure.
        std::optional<T> result;
        auto task = runtime::spawn(context_.get_executor(), storeInto(std::move(operation), result));
        auto cancelAt = host_.cancelAt;
        for (;;) {
            // An io_context that has run out of work is stopped, and poll would then return
            // without running anything, so each pass restarts it first.
            context_.restart();
            context_.poll();
            if (task.isFinished()) break;
            // Checked after the poll, so work due at the cancel time runs before the cancellation.
            // The reset makes it a single cancel, and continue polls again to let the task unwind,
            // during which it may still call cancelAction.
            if (cancelAt && now() >= *cancelAt) {
                task.cancel();
                cancelAt.reset();
                continue;
            }
            // The poll has left nothing ready, so an unfinished task must be waiting for the
            // clock. Without a deadline it could not go on, and the throw ends the test instead of
            // looping for ever.
            auto next = virtualClock_.nextDeadline();
            if (!next) throw std::logic_error("the operation neither ended nor sleeps");
            // Stops at the cancel time if that comes before the next wake-up: with a cancel at 45
            // ms and a sleep that ends at 60 ms, time moves from 30 to 45 and the cancel finds the
            // operation asleep.
            if (cancelAt) next = std::min(*next, runtime::ContinuousInstant(*cancelAt));
            virtualClock_.advance(*next - virtualClock_.now());
        }
        if (!result) throw std::logic_error("the operation failed");
        return *result;
    }

    const PasswordEntryCalls& calls() const { return calls_; }
    int callsOffTheMainActor() const { return callsOffTheMainActor_; }

private:
    template <class T>
    static asio::awaitable<void> storeInto(asio::awaitable<T> operation, std::optional<T>& result) {
        T value = co_await std::move(operation);
        result = std::move(value);
    }

    PasswordMs now() const { return std::chrono::duration_cast<PasswordMs>(virtualClock_.now().time_since_epoch()); }

    template <class T>
    T scripted(const T& initial, const std::optional<std::pair<PasswordMs, T>>& later) const {
        // The later value applies from its time on, the boundary included: with a change at 300
        // ms, a read at 299 ms gives the initial state and one at 300 ms the later.
        return later && now() >= later->first ? later->second : initial;
    }

    template <class T>
    T observe(T value) {
        if (!runtime::MainActor::isIsolated()) ++callsOffTheMainActor_;
        return value;
    }

    template <class T>
    T record(std::string what, T value) {
        // Logged before the answer goes back, so a refused focus or key appears in the calls too.
        calls_.push_back({std::move(what), now()});
        return observe(value);
    }

    // The clock is declared after the loop so that, going first, it wakes
    // any sleeper onto a loop that still exists.
    asio::io_context context_;
    // Takes its executor from context_, so it must be declared after the loop. Members are
    // destroyed in reverse order, which also ends the installation before the loop goes.
    runtime::MainActor::Installation installation_;
    runtime::VirtualClock virtualClock_;
    ScriptedPasswordHost host_;
    int submitted_ = 0;
    PasswordEntryCalls calls_;
    int callsOffTheMainActor_ = 0;
};

/// The keys of `ascii` typed one every 30 ms from `first` on.
PasswordEntryCalls typedEvery30ms(std::string_view ascii, PasswordMs first) {
    PasswordEntryCalls calls;
    for (char letter : ascii) {
        calls.push_back({std::string("key ") + letter, first});
        first += 30ms;
    }
    return calls;
}

PasswordEntryCalls joinedPasswordCalls(std::initializer_list<PasswordEntryCalls> parts) {
    PasswordEntryCalls calls;
    for (const auto& part : parts) calls.insert(calls.end(), part.begin(), part.end());
    return calls;
}

/// 256 letters, a to z over and over.
std::string passwordOf256Letters() {
    std::string password;
    // 256 is a length the entry accepts, while the row with 257 scalars is turned away before any
    // focus.
    for (int i = 0; i < 256; ++i) password.push_back(static_cast<char>('a' + i % 26));
    return password;
}

// An empty secureInput stands for a state the host has not reported. The defaults keep revision 0
// and no input source, so a script can vary one of the three on its own.
RemoteHostKeyboardState passwordKeyboard(std::optional<bool> secureInput, std::uint64_t revision = 0,
                                         std::optional<std::string> inputSource = std::nullopt) {
    return {secureInput, std::move(inputSource), revision};
}

RemoteHostSessionMetadata passwordSession(std::optional<bool> atLoginWindow) {
    RemoteHostSessionMetadata session;
    session.isAtLoginWindow = atLoginWindow;
    return session;
}

// calls is the complete log and not a subset, so an extra key, a missing cancel or a wait that is
// off by a millisecond fails the row.
struct PasswordEntryCase {
    const char* label;
    std::string password;
    PasswordTarget target;
    bool wakeWithKey;
    PasswordHostScript script;
    PasswordResult expected;
    PasswordEntryCalls calls;
};

const PasswordEntryCall passwordFocusAt0{"focus", 0ms};

// How a row ends shows in its last call. Success leaves no cancel, and the failures that give up
// the sequence end with one. fieldNotSecure is the exception: it comes back with no call at all,
// neither focus nor cancel, so the sequence stays with the caller.
TEST(RemotePasswordEntry, EntersThePasswordOrStopsAsEachRowSays) {
    // The timings follow one pattern. Each key is followed by 30 ms, so ab goes out at 0 and 30 ms
    // and is done at 60; Return waits 200 ms more and lands at 260. While keys are pending, the
    // expected times fit a look every 15 ms: with pending until 100 ms, the looks at 60, 75 and 90
    // still find keys, the one at 105 does not, and Return lands at 305. After a Backspace, the
    // same drain at 105 plus a settle of 600 ms puts the first key at 705.
    const std::vector<PasswordEntryCase> cases{
        {"an empty password is abandoned at once",
         "",
         PasswordTarget::anyField,
         false,
         passwordHostAsIs,
         PasswordResult::unsupportedPassword,
         {{"cancel", 0ms}}},
        {"257 scalars are too many",
         std::string(257, 'a'),
         PasswordTarget::anyField,
         false,
         passwordHostAsIs,
         PasswordResult::unsupportedPassword,
         {{"cancel", 0ms}}},
        {"a sequence not confidential at the start is never focused",
         "ab",
         PasswordTarget::anyField,
         false,
         [](ScriptedPasswordHost& host) { host.confidential = false; },
         PasswordResult::unencryptedInput,
         {{"cancel", 0ms}}},
        {"a caller no longer current before the focus",
         "ab",
         PasswordTarget::anyField,
         false,
         [](ScriptedPasswordHost& host) { host.current = false; },
         PasswordResult::inputUnavailable,
         {{"cancel", 0ms}}},
        {"a refused focus",
         "ab",
         PasswordTarget::anyField,
         false,
         [](ScriptedPasswordHost& host) { host.focusAdmission = RemoteInputAdmission::notFocused; },
         PasswordResult::inputUnavailable,
         {passwordFocusAt0, {"cancel", 0ms}}},
        {"secure field, secure input off: refused, sequence kept",
         "ab",
         PasswordTarget::secureField,
         false,
         [](ScriptedPasswordHost& host) { host.keyboard = passwordKeyboard(false); },
         PasswordResult::fieldNotSecure,
         {}},
        {"secure field, secure input unreported, not at the login window",
         "ab",
         PasswordTarget::secureField,
         false,
         [](ScriptedPasswordHost& host) { host.session = passwordSession(false); },
         PasswordResult::fieldNotSecure,
         {}},
        {"secure field, secure input and login window unreported",
         "ab",
         PasswordTarget::secureField,
         false,
         passwordHostAsIs,
         PasswordResult::fieldNotSecure,
         {}},
        {"secure field at the login window: Return 200 ms after the drained keys", "ab", PasswordTarget::secureField,
         false, [](ScriptedPasswordHost& host) { host.session = passwordSession(true); }, PasswordResult::submitted,
         joinedPasswordCalls({{passwordFocusAt0}, typedEvery30ms("ab", 0ms), {{"Return", 260ms}}})},
        {"secure field with secure input on", "ab", PasswordTarget::secureField, false,
         [](ScriptedPasswordHost& host) { host.keyboard = passwordKeyboard(true); }, PasswordResult::submitted,
         joinedPasswordCalls({{passwordFocusAt0}, typedEvery30ms("ab", 0ms), {{"Return", 260ms}}})},
        {"any field: no Return, and no Backspace without the wake key", "ab", PasswordTarget::anyField, false,
         [](ScriptedPasswordHost& host) { host.keyboard = passwordKeyboard(false); }, PasswordResult::submitted,
         joinedPasswordCalls({{passwordFocusAt0}, typedEvery30ms("ab", 0ms)})},
        {"any field with Return", "ab", PasswordTarget::anyFieldWithReturn, false, passwordHostAsIs,
         PasswordResult::submitted,
         joinedPasswordCalls({{passwordFocusAt0}, typedEvery30ms("ab", 0ms), {{"Return", 260ms}}})},
        {"wake key with secure input on: no Backspace", "ab", PasswordTarget::anyField, true,
         [](ScriptedPasswordHost& host) { host.keyboard = passwordKeyboard(true); }, PasswordResult::submitted,
         joinedPasswordCalls({{passwordFocusAt0}, typedEvery30ms("ab", 0ms)})},
        {"wake key with secure input off: keys 600 ms after the Backspace", "ab", PasswordTarget::anyField, true,
         [](ScriptedPasswordHost& host) { host.keyboard = passwordKeyboard(false); }, PasswordResult::submitted,
         joinedPasswordCalls({{passwordFocusAt0, {"Backspace", 0ms}}, typedEvery30ms("ab", 600ms)})},
        {"wake key: the state read after the settle is the baseline", "ab", PasswordTarget::anyField, true,
         [](ScriptedPasswordHost& host) {
             // The new revision arrives during the 600 ms settle, before the first letter, and
             // typing still goes ahead. The same report between two letters ends the entry, as a
             // later row shows.
             host.keyboardFrom = {300ms, passwordKeyboard(std::nullopt, 1)};
         },
         PasswordResult::submitted,
         joinedPasswordCalls({{passwordFocusAt0, {"Backspace", 0ms}}, typedEvery30ms("ab", 600ms)})},
        {"wake key: the settle starts once the Backspace is delivered", "ab", PasswordTarget::anyField, true,
         [](ScriptedPasswordHost& host) { host.pendingUntil = 100ms; }, PasswordResult::submitted,
         joinedPasswordCalls({{passwordFocusAt0, {"Backspace", 0ms}}, typedEvery30ms("ab", 705ms)})},
        {"wake key: the login window leaving during the settle",
         "ab",
         PasswordTarget::anyField,
         true,
         [](ScriptedPasswordHost& host) {
             // Unlike a new keyboard revision, leaving the login window during the settle is not
             // accepted as a new baseline. The change at 300 ms is acted on when the settle ends,
             // so the cancel comes at 600 ms and no letter is sent.
             host.session = passwordSession(true);
             host.keyboard = passwordKeyboard(false);
             host.sessionFrom = {300ms, passwordSession(false)};
         },
         PasswordResult::secureInputChanged,
         {passwordFocusAt0, {"Backspace", 0ms}, {"cancel", 600ms}}},
        {"a new keyboard report between two keys",
         "ab",
         PasswordTarget::anyField,
         false,
         [](ScriptedPasswordHost& host) {
             // The change at 15 ms falls in the wait after the first key and is noticed before the
             // next one, at 30 ms, so a has been sent and b is not. Secure input stays unreported
             // throughout, so the revision alone is enough.
             host.keyboardFrom = {15ms, passwordKeyboard(std::nullopt, 1)};
         },
         PasswordResult::secureInputChanged,
         {passwordFocusAt0, {"key a", 0ms}, {"cancel", 30ms}}},
        {"another input source between two keys",
         "ab",
         PasswordTarget::anyField,
         false,
         [](ScriptedPasswordHost& host) {
             // The revision stays 0 here, so the input source alone ends the entry.
             host.keyboardFrom = {15ms, passwordKeyboard(std::nullopt, 0, "com.example.layout.second")};
         },
         PasswordResult::secureInputChanged,
         {passwordFocusAt0, {"key a", 0ms}, {"cancel", 30ms}}},
        {"the login window appearing between two keys",
         "ab",
         PasswordTarget::anyField,
         false,
         [](ScriptedPasswordHost& host) {
             // Appearing counts as much as leaving: the flag going from unreported to true between
             // two keys ends the entry, although a login window present from the start lets a
             // secure field be typed into.
             host.sessionFrom = {15ms, passwordSession(true)};
         },
         PasswordResult::secureInputChanged,
         {passwordFocusAt0, {"key a", 0ms}, {"cancel", 30ms}}},
        {"the third key refused: two keys sent", "abc", PasswordTarget::anyField, false,
         [](ScriptedPasswordHost& host) { host.refusedAction = 3; }, PasswordResult::inputUnavailable,
         joinedPasswordCalls(
             {{passwordFocusAt0}, typedEvery30ms("ab", 0ms), {{"key c (refused)", 60ms}, {"cancel", 60ms}}})},
        {"Return refused", "ab", PasswordTarget::anyFieldWithReturn, false,
         [](ScriptedPasswordHost& host) { host.refusedAction = 3; }, PasswordResult::inputUnavailable,
         joinedPasswordCalls(
             {{passwordFocusAt0}, typedEvery30ms("ab", 0ms), {{"Return (refused)", 260ms}, {"cancel", 260ms}}})},
        {"the task cancelled while typing", "abc", PasswordTarget::anyField, false,
         [](ScriptedPasswordHost& host) { host.cancelAt = 45ms; }, PasswordResult::interrupted,
         joinedPasswordCalls({{passwordFocusAt0}, typedEvery30ms("ab", 0ms), {{"cancel", 45ms}}})},
        {"the sequence turning invalid while typing", "abc", PasswordTarget::anyField, false,
         [](ScriptedPasswordHost& host) { host.invalidFrom = 45ms; }, PasswordResult::interrupted,
         joinedPasswordCalls({{passwordFocusAt0}, typedEvery30ms("ab", 0ms), {{"cancel", 60ms}}})},
        {"keys still pending: Return 200 ms after they drained", "ab", PasswordTarget::anyFieldWithReturn, false,
         [](ScriptedPasswordHost& host) { host.pendingUntil = 100ms; }, PasswordResult::submitted,
         joinedPasswordCalls({{passwordFocusAt0}, typedEvery30ms("ab", 0ms), {{"Return", 305ms}}})},
        {"the 10 s deadline reached mid-typing", passwordOf256Letters(), PasswordTarget::anyField, true,
         [](ScriptedPasswordHost& host) { host.pendingUntil = 3000ms; }, PasswordResult::interrupted,
         joinedPasswordCalls({{passwordFocusAt0, {"Backspace", 0ms}},
                              typedEvery30ms(std::string_view(passwordOf256Letters()).substr(0, 214), 3600ms),
                              {{"cancel", 10020ms}}})},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        PasswordEntryBench bench(row.script);
        auto entering = RemotePasswordEntry::enter(RemoteCredentials{"user", row.password}, row.target,
                                                   bench.sequence(), row.wakeWithKey, bench.keyboard(), bench.session(),
                                                   bench.isCurrent(), bench.clock());
        EXPECT_EQ(bench.drive(std::move(entering)), row.expected);
        EXPECT_EQ(bench.calls(), row.calls);
        EXPECT_EQ(bench.callsOffTheMainActor(), 0);
    }
}

struct PasswordWakeCase {
    const char* label;
    std::optional<RemotePointerPosition> position;
    PasswordHostScript script;
    // In order: what became of the pointer nudge, the keyboard revision read first, the time
    // waited, and the target found, if any.
    RemotePasswordWake expected;
    PasswordEntryCalls calls;
};

// The wake focuses, moves the pointer, settles for 600 ms and then picks anyField or secureField
// from what the host reports. A nudge skipped for lack of a position or through a refusal still
// yields a target, at once; lost conditions yield none.
TEST(RemotePasswordEntry, WakesTheFieldAsEachRowSays) {
    using Nudge = RemotePasswordWake::Nudge;
    using Skip = RemotePasswordWake::Skip;
    // Revision 7 at the start, 8 from 300 ms: the record keeps the first.
    auto reportsLater = [](ScriptedPasswordHost& host) {
        host.keyboard = passwordKeyboard(std::nullopt, 7);
        host.keyboardFrom = {300ms, passwordKeyboard(std::nullopt, 8)};
    };
    const RemotePointerPosition position{640, 400};
    // A cancelled settle and one spoiled by an invalid sequence report differently. Cancelled at
    // 300 ms, the wake gives a wait of 0 ms; with the sequence invalid from 300 ms, the settle
    // runs to its end, reports 600 ms and only then drops the target. In both, the nudge still
    // counts as done.
    const std::vector<PasswordWakeCase> cases{
        {"no position: nothing moved, target detected at once",
         std::nullopt,
         [](ScriptedPasswordHost& host) { host.keyboard = passwordKeyboard(true, 4); },
         {Nudge::skipped(Skip::positionUnknown), 4, 0ms, PasswordTarget::secureField},
         {}},
        {"conditions lost: no target",
         position,
         [](ScriptedPasswordHost& host) { host.current = false; },
         {Nudge::skipped(Skip::ticketUnavailable), 0, 0ms, std::nullopt},
         {}},
        {"focus refused",
         position,
         [](ScriptedPasswordHost& host) { host.focusAdmission = RemoteInputAdmission::notReady; },
         {Nudge::skipped(Skip::refused), 0, 0ms, PasswordTarget::anyField},
         {passwordFocusAt0}},
        {"move refused",
         position,
         [](ScriptedPasswordHost& host) { host.refusedAction = 1; },
         {Nudge::skipped(Skip::refused), 0, 0ms, PasswordTarget::anyField},
         {passwordFocusAt0, {"move 640,400 (refused)", 0ms}}},
        {"moved: the target comes from the state after the settle",
         position,
         [](ScriptedPasswordHost& host) {
             // The login window is reported only from 300 ms on. A target chosen at the start
             // would be anyField, so secureField proves that the host is read again after the
             // settle.
             host.sessionFrom = {300ms, passwordSession(true)};
         },
         {Nudge::pointer(), 0, 600ms, PasswordTarget::secureField},
         {passwordFocusAt0, {"move 640,400", 0ms}}},
        {"moved: the revision is the one read first",
         position,
         reportsLater,
         {Nudge::pointer(), 7, 600ms, PasswordTarget::anyField},
         {passwordFocusAt0, {"move 640,400", 0ms}}},
        {"the settle cancelled: no wait, no target",
         position,
         [](ScriptedPasswordHost& host) { host.cancelAt = 300ms; },
         {Nudge::pointer(), 0, 0ms, std::nullopt},
         {passwordFocusAt0, {"move 640,400", 0ms}}},
        {"the sequence turning invalid during the settle",
         position,
         [](ScriptedPasswordHost& host) { host.invalidFrom = 300ms; },
         {Nudge::pointer(), 0, 600ms, std::nullopt},
         {passwordFocusAt0, {"move 640,400", 0ms}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        PasswordEntryBench bench(row.script);
        auto waking = RemotePasswordEntry::wake(bench.sequence(), row.position, bench.keyboard(), bench.session(),
                                                bench.isCurrent(), bench.clock());
        auto wake = bench.drive(std::move(waking));
        EXPECT_TRUE(wake == row.expected);
        // didNudgePointer has to agree with the variant: true for the pointer case even if the
        // settle was then cancelled, false for each skip.
        EXPECT_EQ(wake.didNudgePointer(), std::holds_alternative<Nudge::Pointer>(row.expected.nudge.value));
        EXPECT_EQ(bench.calls(), row.calls);  // never a cancelAction
        EXPECT_EQ(bench.callsOffTheMainActor(), 0);
    }
}

}  // namespace
}  // namespace vantely
