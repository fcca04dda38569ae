#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// How one password entry ended.
///
/// submitted: the password (and Return where the target asks for it) was
/// delivered and the input sequence has drained. unsupportedPassword: the
/// password cannot be typed. interrupted: after the focus step the entry lost
/// one of its conditions (task cancelled, time limit passed, caller no longer
/// current, sequence no longer valid or confidential) or a wait failed.
/// inputUnavailable: the conditions did not hold before the focus step, or
/// the sequence refused the focus, the wake key, a password key or Return.
/// unencryptedInput: the sequence was not confidential when the entry began.
/// fieldNotSecure: the target asks for a secure field and the host did not
/// show one. secureInputChanged: the host's keyboard state or its
/// login-window flag changed while the entry ran.
VANTELY_ENUM(RemotePasswordEntryResult, submitted, unsupportedPassword, interrupted, inputUnavailable, unencryptedInput,
             fieldNotSecure, secureInputChanged)

}  // namespace vantely
