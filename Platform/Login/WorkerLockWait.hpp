#pragma once

#include <filesystem>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace vantely::login {

/// Waits until no process holds the worker's lock (an exclusive flock on
/// `lockPath` can be taken; no file counts as free), looking every
/// workerLockPollInterval on `clock`. Throws std::system_error
/// (std::errc::timed_out) when it is still held after
/// workerLockReleaseLimit, or with the errno of an open that fails otherwise.
runtime::asio::awaitable<void> awaitWorkerLockFree(std::filesystem::path lockPath, runtime::Clock clock);

}  // namespace vantely::login
