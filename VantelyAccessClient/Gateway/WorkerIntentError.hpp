#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Failures of the after-login intent's storage:
///  - busy: another writer holds the intent lock; trying later may succeed;
///  - corruptState: the stored or offered intent is invalid, goes backwards,
///    contradicts an accepted intent of the same revision or cannot be
///    advanced, or a stored file is not in the state the store expects;
///  - unavailable: the intent storage cannot be opened.
VANTELY_ENUM(WorkerIntentError, busy, corruptState, unavailable)

using WorkerIntentFailure = Failure<WorkerIntentError>;

}  // namespace vantely
