#pragma once

#include <optional>

#include "VantelyClient/RemoteInputAdmission.hpp"
#include "VantelyClient/RemoteInputContext.hpp"
#include "VantelyClient/RemoteInputEvent.hpp"
#include "VantelyClient/RemoteInputSequence.hpp"

namespace vantely {

/// Where a viewer sends input while its session takes input. An
/// implementation may be called from any thread at once, so it guards its
/// input state itself; every call answers at once.
class RemoteInputSink {
public:
    virtual ~RemoteInputSink() = default;

    /// Admits or refuses one event: staleContext when `context` is not the
    /// sink's current one, closed once the sink is closed, notFocused while
    /// the view is unfocused or the application inactive.
    virtual RemoteInputAdmission send(const RemoteInputEvent& event, const RemoteInputContext& context) = 0;
    /// Records whether the view has input focus (staleContext, closed or
    /// accepted); losing focus releases all held input.
    virtual RemoteInputAdmission setFocused(bool focused, const RemoteInputContext& context) = 0;
    /// The session's functions for a scripted input sequence; absent when the
    /// sink offers none.
    virtual std::optional<RemoteInputSequence> inputSequence() = 0;

protected:
    RemoteInputSink() = default;
    RemoteInputSink(const RemoteInputSink&) = default;
    RemoteInputSink& operator=(const RemoteInputSink&) = default;
};

}  // namespace vantely
