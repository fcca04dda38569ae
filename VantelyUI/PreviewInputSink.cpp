/*
 * Judges input events for a preview and answers with an admission, without passing them on. send()
 * checks the context, the session state and the position, then admit() updates the held input and
 * wheel remainders that later answers depend on. The focus, activity and close calls change the
 * same State, which is touched only under the lock of state_. Closing is final: no method here
 * clears the flag.
 */
#include "VantelyUI/PreviewInputSink.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "VantelyClient/RemoteInputEvent.hpp"

namespace vantely {

namespace {

/// The preview has no host to take keys by position.
bool previewSinkSendsPhysicalKey(const RemotePhysicalKey&) { return false; }

}  // namespace

PreviewInputSink::PreviewInputSink(RemoteInputContext context, RemoteDisplayDescriptor display,
                                   bool horizontalScrolling)
    : context_(std::move(context)), display_(std::move(display)), horizontalScrolling_(horizontalScrolling) {}

RemoteInputAdmission PreviewInputSink::send(const RemoteInputEvent& event, const RemoteInputContext& context) {
    if (context != context_) return RemoteInputAdmission::staleContext;
    return state_.withLock([&](State& state) {
        // The order decides the answer when several checks would fail: a closed sink without focus
        // reports closed, not notFocused.
        if (state.closed) return RemoteInputAdmission::closed;
        if (!state.focused || !state.applicationActive) return RemoteInputAdmission::notFocused;
        if (!display_.accepts(event)) return RemoteInputAdmission::invalidPosition;
        return admit(state, event);
    });
}

RemoteInputAdmission PreviewInputSink::setFocused(bool focused, const RemoteInputContext& context) {
    if (context != context_) return RemoteInputAdmission::staleContext;
    return state_.withLock([&](State& state) {
        if (state.closed) return RemoteInputAdmission::closed;
        // Only losing focus drops held input, while the wheel remainders below are cleared on
        // every accepted call, even one that repeats the current focus.
        if (!focused) state.held.reset();
        state.focused = focused;
        state.wheel.reset();
        return RemoteInputAdmission::accepted;
    });
}

std::optional<RemoteInputSequence> PreviewInputSink::inputSequence() { return std::nullopt; }

void PreviewInputSink::close() {
    state_.withLock([](State& state) {
        state.closed = true;
        state.held.reset();
        state.wheel.reset();
    });
}

void PreviewInputSink::setApplicationActive(bool active) {
    state_.withLock([&](State& state) {
        // The focused flag is left alone, so input is admitted again once the application is
        // active, without another setFocused() call.
        if (!state.closed && !active) state.held.reset();
        state.applicationActive = active;
        state.wheel.reset();
    });
}

// Has the effect of setFocused(false), but a stale context or a closed sink is ignored without an
// answer.
void PreviewInputSink::leaveFocus(const RemoteInputContext& context) {
    if (context != context_) return;
    state_.withLock([](State& state) {
        if (state.closed) return;
        state.held.reset();
        state.focused = false;
        state.wheel.reset();
    });
}

RemoteInputAdmission PreviewInputSink::admit(State& state, const RemoteInputEvent& event) const {
    return std::visit(
        [&](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, RemoteInputEvent::Scroll>) {
                return admitScroll(state, value);
            } else if constexpr (std::is_same_v<Case, RemoteInputEvent::ReleaseAll>) {
                // Needs no decision from the held state, but send() has already required focus and
                // an acceptable event.
                state.held.reset();
                state.wheel.reset();
                return RemoteInputAdmission::accepted;
            } else {
                // The decision comes before any change here: a refusal returns before apply() and
                // before the wheel reset, so the remainders survive a refused event but not an
                // accepted one.
                const auto decision = state.held.decide(event, previewSinkSendsPhysicalKey);
                if (auto refusal = decision.rejection()) return *refusal;
                state.held.apply(*decision.transition());
                state.wheel.reset();
                return RemoteInputAdmission::accepted;
            }
        },
        event.value());
}

RemoteInputAdmission PreviewInputSink::admitScroll(State& state, const RemoteInputEvent::Scroll& scroll) const {
    if (!scroll.delta.isAcceptable(scroll.phase)) return RemoteInputAdmission::invalidScroll;
    // Worked on a copy: a refused scroll leaves the remainders as they were.
    auto wheel = state.wheel;
    switch (scroll.delta.units) {
    case RemoteScrollUnits::points:
        // Without horizontal scrolling, scrolls in points are refused whatever their direction,
        // even purely vertical ones.
        if (!horizontalScrolling_) return RemoteInputAdmission::unsupportedScroll;
        // Remainders of wheel steps must not carry over into a later step scroll once a scroll in
        // points came between.
        wheel.reset();
        break;
    case RemoteScrollUnits::wheelSteps:
        if (!wheel.accumulate(scroll.delta, scroll.position, scroll.phase)) return RemoteInputAdmission::invalidScroll;
        break;
    }
    // Reached without horizontal scrolling only by wheel steps, where a vertical delta passes and
    // any horizontal part refuses the whole event. It follows accumulate(), so a scroll failing
    // both checks reports invalidScroll.
    if (!horizontalScrolling_ && scroll.delta.horizontal != 0) return RemoteInputAdmission::unsupportedScroll;
    // The only place where the worked copy takes effect, after the last possible refusal.
    state.wheel = wheel;
    return RemoteInputAdmission::accepted;
}

}  // namespace vantely
