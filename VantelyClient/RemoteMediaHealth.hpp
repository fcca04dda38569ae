#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// How the picture stream from the remote computer is doing, as the session
/// snapshot summarises it. `unknown` is not judged yet; the last three are
/// the impaired states.
VANTELY_ENUM(RemoteMediaHealth, unavailable, unknown, progressing, quiescent, receivingWithoutOutput, recovering,
             failed)

/// Data arrives without a picture, the stream is recovering, or it failed.
constexpr bool isImpaired(RemoteMediaHealth health) {
    return health == RemoteMediaHealth::receivingWithoutOutput || health == RemoteMediaHealth::recovering ||
           health == RemoteMediaHealth::failed;
}

}  // namespace vantely
