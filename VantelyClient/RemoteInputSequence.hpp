#pragma once

#include <functional>

#include "VantelyClient/RemoteInputAdmission.hpp"
#include "VantelyClient/RemoteInputSequenceAction.hpp"

namespace vantely {

/// The session's functions through which a scripted input sequence drives
/// it. The session supplies them, each safe to call from any thread; the
/// record only holds them.
struct RemoteInputSequence {
    /// Whether the sequence may still proceed.
    std::function<bool()> valid;
    /// Whether what is typed is secret.
    std::function<bool()> confidential;
    /// Whether earlier input is still being delivered.
    std::function<bool()> pending;
    /// Brings the target into focus.
    std::function<RemoteInputAdmission()> focusAction;
    /// Performs one step.
    std::function<RemoteInputAdmission(const RemoteInputSequenceAction&)> submitAction;
    /// Abandons the sequence.
    std::function<void()> cancelAction;
};

}  // namespace vantely
