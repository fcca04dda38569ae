#pragma once

// Loopback connections to servers the test plays itself: a scripted check
// that passes, refuses or holds the connection in validating until the test
// lets it go, the names of the failures an operation ends with, and what a
// third caller waiting for readiness gets.

#include <poll.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnection.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::testing {

/// The connection's check as the test scripts it.
class ScriptedCheck {
public:
    enum class Verdict { pass, refuse };

    explicit ScriptedCheck(Verdict verdict = Verdict::pass, bool holds = false) : shared_(std::make_shared<Shared>()) {
        shared_->verdict = verdict;
        shared_->holding = holds;
    }

    /// The check to give the connection; it sees the connected socket.
    LoopbackRFBConnection::Validate validate() const {
        return [shared = shared_](int connectedSocket) {
            std::unique_lock lock(shared->mutex);
            ++shared->calls;
            shared->peerPort = peerPortOf(connectedSocket);
            shared->changed.notify_all();
            shared->changed.wait(lock, [&] { return !shared->holding; });
            if (shared->verdict == Verdict::refuse)
                throw NativeScreenSharingVerificationFailure(NativeScreenSharingVerificationError::jobPID);
        };
    }

    /// Blocks until the check has been called (and holds, when it holds).
    void waitUntilCalled() const {
        std::unique_lock lock(shared_->mutex);
        if (!shared_->changed.wait_for(lock, runtime::testing::safetyTimeout, [&] { return shared_->calls > 0; }))
            runtime::testing::abortHung("the connection's check");
    }
    /// Lets a holding check return.
    void release() const {
        std::lock_guard lock(shared_->mutex);
        shared_->holding = false;
        shared_->changed.notify_all();
    }
    int calls() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->calls;
    }
    /// The server port the checked socket was connected to.
    int checkedPeerPort() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->peerPort;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        Verdict verdict = Verdict::pass;
        bool holding = false;
        int calls = 0;
        int peerPort = -1;
    };

    static int peerPortOf(int socket) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
        return ntohs(address.sin_port);
    }

    std::shared_ptr<Shared> shared_;
};

/// "closed", "nativeUnavailable", … for a GatewayError, "cancelled" for the
/// task's cancellation, "none" without a failure, else the exception's text.
inline std::string connectionFailureOf(const std::exception_ptr& failure) {
    if (!failure) return "none";
    if (runtime::isTaskCancellation(failure)) return "cancelled";
    try {
        std::rethrow_exception(failure);
    } catch (const GatewayFailure& error) {
        return std::string(caseName(error.code()));
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
}

template <class T>
std::string connectionFailureOf(runtime::testing::TestLoop& loop, const runtime::Task<T>& task) {
    return connectionFailureOf(runtime::testing::failureOf(loop, task));
}

/// What a caller arriving after those spawned before it gets from
/// readiness: on a loop of one thread, tasks spawned one after the other
/// reach the connection in that order, so with two callers spawned before,
/// "adapterViolation" tells they both wait for readiness.
inline std::string readinessOfTheNextCaller(runtime::testing::TestLoop& loop,
                                            const std::shared_ptr<LoopbackRFBConnection>& connection) {
    auto next = runtime::spawn(loop.executor(), connection->ready());
    return connectionFailureOf(loop, next);
}

/// Whether a connection waits in the listener's queue (without accepting it).
inline bool hasQueuedConnection(const TestSocket& listener) {
    pollfd waiting{listener.fd(), POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1;
}

}  // namespace vantely::testing
