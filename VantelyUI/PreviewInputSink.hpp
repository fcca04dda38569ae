#pragma once

#include <optional>

#include "Platform/Runtime/LockedState.hpp"
#include "VantelyClient/RemoteDisplayDescriptor.hpp"
#include "VantelyClient/RemoteHeldInput.hpp"
#include "VantelyClient/RemoteInputContext.hpp"
#include "VantelyClient/RemoteInputSink.hpp"
#include "VantelyClient/RemoteWheelAccumulator.hpp"

namespace vantely {

/// The input sink of a preview session: it answers every event as a real
/// session's admission check would and keeps the held-key, held-button and
/// wheel bookkeeping, but sends nothing anywhere. One sink serves one display
/// of one connection; once closed it stays closed.
///
/// Usable from any thread: each call takes a short lock of its own for its
/// whole run and calls nothing outside the sink while holding it.
class PreviewInputSink final : public RemoteInputSink {
public:
    /// Focused, active and open, holding nothing. `horizontalScrolling`
    /// allows horizontal and point-unit scrolling.
    PreviewInputSink(RemoteInputContext context, RemoteDisplayDescriptor display, bool horizontalScrolling);

    /// The first refusal that applies, in this order: staleContext (even
    /// when closed), closed, notFocused (unfocused or application inactive),
    /// invalidPosition (the display refuses the event); then the held-input
    /// rules (physical keys are unsupportedKey) or, for scrolls,
    /// invalidScroll and unsupportedScroll. Only an accepted event changes
    /// the bookkeeping; never coalesced nor notReady.
    RemoteInputAdmission send(const RemoteInputEvent& event, const RemoteInputContext& context) override;
    /// staleContext, closed, or accepted; losing focus forgets what is held.
    RemoteInputAdmission setFocused(bool focused, const RemoteInputContext& context) override;
    /// Always absent: the preview plays no scripted input.
    std::optional<RemoteInputSequence> inputSequence() override;

    /// Closes for good, forgetting what is held.
    void close();
    /// Follows the application's activity: going inactive forgets what is
    /// held (unless closed); the wheel always starts afresh.
    void setApplicationActive(bool active);
    /// Loses focus when `context` is this sink's and it is open.
    void leaveFocus(const RemoteInputContext& context);

private:
    struct State {
        bool focused = true;
        bool applicationActive = true;
        bool closed = false;
        RemoteHeldInput held;
        RemoteWheelAccumulator wheel;
    };

    RemoteInputAdmission admit(State& state, const RemoteInputEvent& event) const;
    RemoteInputAdmission admitScroll(State& state, const RemoteInputEvent::Scroll& scroll) const;

    const RemoteInputContext context_;
    const RemoteDisplayDescriptor display_;
    const bool horizontalScrolling_;
    runtime::LockedState<State> state_;
};

}  // namespace vantely
