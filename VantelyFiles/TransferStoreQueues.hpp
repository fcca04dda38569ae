#pragma once

#include <functional>

// The transfer store's two serial queues: strands on the runtime's pool for
// blocking work, each naming the thread it borrows while one of its jobs
// runs. Internal to the store.

namespace vantely::transfer_store {

/// Runs `job` after every job queued before it: every removal the store
/// gives up. Never on the caller's thread.
void runOnReclaimer(std::function<void()> job);

/// Runs `job` on the queue of the sweep that follows store creation.
void runOnSweeper(std::function<void()> job);

}  // namespace vantely::transfer_store
