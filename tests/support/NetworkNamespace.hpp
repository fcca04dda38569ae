#pragma once

#include <string>

namespace vantely::testing {

/// Moves the calling thread into the named network namespace (one of
/// /run/netns) the way "ip netns exec" moves a process: its network, and the
/// files of /etc/netns/<name> in place of those of /etc. setns alone leaves
/// /etc as it is, so the thread also takes a mount namespace of its own in
/// which those files are bound over /etc; nothing of it reaches the rest of
/// the machine. Threads and processes the thread starts afterwards share
/// both. Call it on a thread made for the purpose: the thread cannot leave
/// again. Throws std::runtime_error naming the step that failed.
void enterNetworkNamespace(const std::string& name);

}  // namespace vantely::testing
