#pragma once

#include <functional>

#include "VantelyAccessClient/Gateway/AfterLoginIntent.hpp"

namespace vantely {

/// Where the after-login intent is kept. Both closures are synchronous, may
/// be called from any thread and fail with WorkerIntentFailure.
struct AfterLoginIntentStore {
    /// The stored intent (AfterLoginIntent::unset() when none was stored).
    std::function<AfterLoginIntent()> load;
    /// Stores the next revision with `enabled` and returns exactly what it stored.
    std::function<AfterLoginIntent(bool enabled)> setEnabled;
};

}  // namespace vantely
