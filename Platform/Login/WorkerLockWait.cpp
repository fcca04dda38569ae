/*
 * Polls a lock file until an exclusive flock succeeds. Each look opens the file afresh, and
 * closing that descriptor frees the lock again, so the probe itself keeps nothing. Between looks
 * the coroutine sleeps on the given clock.
 */
#include "Platform/Login/WorkerLockWait.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Login/LoginTimings.hpp"

namespace vantely::login {
namespace {

/// Whether the lock can be taken now; taken, it is let go at once.
bool workerLockIsFree(const std::filesystem::path& lockPath) {
    files::OwnedDescriptor lock(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!lock.isOpen()) {
        if (errno == ENOENT) return true;
        throw std::system_error(errno, std::system_category(), "cannot open the worker lock");
    }
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) throw std::system_error(errno, std::system_category(), "cannot try the worker lock");
    }
    return true;
}

}  // namespace

runtime::asio::awaitable<void> awaitWorkerLockFree(std::filesystem::path lockPath, runtime::Clock clock) {
    const auto giveUp = clock.now() + workerLockReleaseLimit;
    while (!workerLockIsFree(lockPath)) {
        // The deadline is tested only after a failed look, so a free lock returns at once and a
        // held one gets roughly 100 looks, 5 s at 50 ms.
        if (clock.now() >= giveUp)
            throw std::system_error(std::make_error_code(std::errc::timed_out), "the worker still holds its lock");
        co_await clock.sleep(workerLockPollInterval);
    }
}

}  // namespace vantely::login
