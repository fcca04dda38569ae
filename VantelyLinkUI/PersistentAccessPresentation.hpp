#pragma once

#include "Platform/Core/Enumeration.hpp"
#include "VantelyLinkUI/PersistentAccessModelState.hpp"

namespace vantely {

/// Persistent access as the interface shows it. The order is part of the
/// contract: the combined setup status takes these as its first thirteen
/// values. Raw values are the case names (caseName / caseNamed).
///  - checking: no inspection applied yet;
///  - off: switched off, login item not registered;
///  - approval: the system waits for the user to approve the login item;
///  - paused: switched off and the running worker confirms it;
///  - starting: the worker starts, or the installation is being reconciled;
///  - available: the worker runs and keeps this machine reachable;
///  - policy: the worker waits for a fresh access policy;
///  - network: the worker reports the network unavailable;
///  - pausePending: a pause was asked for and is not confirmed yet;
///  - storageFailure: the worker or the last operation cannot store the intent;
///  - unreachable: the worker cannot be reached or does not follow the intent;
///  - unavailable: this machine does not qualify for persistent networking;
///  - backgroundDisabled: switched on, but the login item is not registered.
VANTELY_ENUM(PersistentAccessPresentation, checking, off, approval, paused, starting, available, policy, network,
             pausePending, storageFailure, unreachable, unavailable, backgroundDisabled)

/// The presentation of a state: the first rule that holds decides.
PersistentAccessPresentation presentationOf(const PersistentAccessModelState& state);

}  // namespace vantely
