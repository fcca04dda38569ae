#pragma once

#include "Platform/Runtime/Asio.hpp"

// Work that is about to start something a cancelled caller must not start (a
// request, a state change, a spawned task) checks first:
//
//     co_await runtime::throwIfCancelled();
//
// A task's cancellation sets its token at once but reaches Asio only through a
// post to the task's strand, so until then an await does not throw by itself:
// the token is what tells.

namespace vantely::runtime {

/// Throws TaskCancelled when the calling task's token is cancelled; returns
/// at once otherwise (and always outside a task).
asio::awaitable<void> throwIfCancelled();

}  // namespace vantely::runtime
