#include <atomic>
#include <memory>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Race.hpp"
#include "VantelyFiles/TransferStorage.hpp"
#include "VantelyFiles/TransferStoreQueues.hpp"

namespace vantely {

runtime::asio::awaitable<void> TransferStorage::settle(std::chrono::nanoseconds within) {
    std::shared_ptr<TransferStorage> store;
    try {
        store = shared();
    } catch (...) {
        // No store: nothing of this process's to wait for.
    }
    if (!store) co_return;
    const std::filesystem::path root = store->directory().parent_path();

    // Settled once both the sweep and every removal queued so far are done;
    // the first resume wins, whether it is theirs or the deadline's.
    const runtime::Completion<void> settled;
    auto remaining = std::make_shared<std::atomic<int>>(2);
    auto leave = [settled, remaining] {
        if (remaining->fetch_sub(1) == 1) settled.resume();
    };
    runtime::asio::post(blockingWorkExecutor(), [root, leave] {
        sweep(root);
        leave();
    });
    transfer_store::runOnReclaimer(leave);
    try {
        auto waiting = runtime::withTimeout(runtime::Clock::continuous(), within, settled.wait());
        co_await std::move(waiting);
    } catch (...) {
        // The caller was cancelled: settling never fails, it only ends early.
    }
}

}  // namespace vantely
