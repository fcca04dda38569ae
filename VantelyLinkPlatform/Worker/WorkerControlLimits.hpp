#pragma once

#include <cstddef>

namespace vantely {

/// The sizes of the messages on the worker's control channel, in bytes of
/// their JSON text; a message of exactly the limit passes.
struct WorkerControlLimits {
    /// A command: checked by the application before it sends (over it, the
    /// call fails with invalidRequest and nothing is sent) and by the worker
    /// on receipt (over it, the reply is failure(invalidRequest)).
    static constexpr std::size_t maximumCommandBytes = 262144;
    /// A reply: checked by the application alone, before it reads the reply
    /// (over it, the call fails with invalidRequest). The worker's replies
    /// are small and it puts no bound of its own on them.
    static constexpr std::size_t maximumReplyBytes = 32768;
};

}  // namespace vantely
