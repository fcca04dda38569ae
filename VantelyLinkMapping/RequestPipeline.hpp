#pragma once

#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely {

/// One connection's chain of work: each unit starts once the one appended
/// before it has ended, so a connection's requests reach the core and are
/// answered in arrival order, and its end comes after all of them. Units of
/// different connections run independently. Any thread.
class RequestPipeline {
public:
    using Work = std::function<runtime::asio::awaitable<void>()>;

    explicit RequestPipeline(runtime::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    /// Appends `work` as a task that first waits for the previous unit.
    void enqueue(Work work);

private:
    runtime::asio::any_io_executor executor_;
    // Only the last unit is kept; earlier ones are reached through the chain of waits.
    runtime::LockedState<runtime::Task<void>> tail_;
};

}  // namespace vantely
