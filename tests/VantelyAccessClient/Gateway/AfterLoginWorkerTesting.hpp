#pragma once

// What the after-login worker is given in tests: an intent store in memory
// that fails on cue, and a listener whose peers, start and failures the test
// scripts and whose calls it counts.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginIntentStore.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorker.hpp"
#include "VantelyAccessClient/Gateway/WorkerIntentError.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"

namespace vantely::testing {

/// The intent file in memory. While `failure` is set, every load and store fails with it.
class MemoryIntentStore {
public:
    explicit MemoryIntentStore(AfterLoginIntent stored = AfterLoginIntent::unset()) : stored_(stored) {}

    void store(AfterLoginIntent intent) {
        std::lock_guard lock(mutex_);
        stored_ = intent;
    }
    void fail(std::optional<WorkerIntentError> failure) {
        std::lock_guard lock(mutex_);
        failure_ = failure;
    }
    int writes() const { return writes_; }

    AfterLoginIntentStore closures(const std::shared_ptr<MemoryIntentStore>& self) const {
        return {[self] { return self->load(); }, [self](bool enabled) { return self->setEnabled(enabled); }};
    }

private:
    AfterLoginIntent load() {
        std::lock_guard lock(mutex_);
        if (failure_) throw WorkerIntentFailure(*failure_);
        return stored_;
    }
    AfterLoginIntent setEnabled(bool enabled) {
        std::lock_guard lock(mutex_);
        ++writes_;
        if (failure_) throw WorkerIntentFailure(*failure_);
        stored_ = AfterLoginIntent::at(stored_.revision + 1, enabled);
        return stored_;
    }

    mutable std::mutex mutex_;
    AfterLoginIntent stored_;
    std::optional<WorkerIntentError> failure_;
    std::atomic<int> writes_{0};
};

/// One prepared listener: peers come from `peers` (finished by close), and
/// every call is counted. Each next() records the value of the test's `mark`
/// as it begins.
struct ScriptedListener {
    std::shared_ptr<std::atomic<int>> mark = std::make_shared<std::atomic<int>>(0);
    runtime::AsyncStream<IncomingGatewayPeer> peers;
    /// While set, start() waits until it is cancelled.
    bool hangStart = false;
    runtime::AsyncStream<bool> neverStarted;
    std::atomic<int> starts{0};
    std::atomic<int> nexts{0};
    std::atomic<int> closes{0};
    std::atomic<int> stops{0};
    std::atomic<int> refreshes{0};
    std::mutex mutex;
    std::vector<int> marksAtNext;

    std::vector<int> marks() {
        std::lock_guard lock(mutex);
        return marksAtNext;
    }

    static PreparedAfterLoginListener prepared(const std::shared_ptr<ScriptedListener>& self) {
        return {[self]() -> runtime::asio::awaitable<void> {
                    ++self->starts;
                    if (self->hangStart) {
                        auto waiting = self->neverStarted.next();
                        co_await std::move(waiting);
                    }
                },
                [self]() -> runtime::asio::awaitable<std::optional<IncomingGatewayPeer>> {
                    {
                        std::lock_guard lock(self->mutex);
                        self->marksAtNext.push_back(*self->mark);
                    }
                    ++self->nexts;
                    auto taking = self->peers.next();
                    co_return co_await std::move(taking);
                },
                [self] {
                    ++self->closes;
                    self->peers.finish();
                },
                [self]() -> runtime::asio::awaitable<void> {
                    ++self->stops;
                    self->peers.finish();
                    co_return;
                },
                [self]() -> runtime::asio::awaitable<void> {
                    ++self->refreshes;
                    co_return;
                }};
    }
};

/// `listener` whose stop, once it has ended, raises `stops`.
inline PreparedAfterLoginListener countingStops(PreparedAfterLoginListener listener,
                                                std::shared_ptr<std::atomic<int>> stops) {
    listener.stop = [stop = listener.stop, stops = std::move(stops)]() -> runtime::asio::awaitable<void> {
        auto stopping = stop();
        co_await std::move(stopping);
        ++*stops;
    };
    return listener;
}

/// Networking that prepares a fresh ScriptedListener each time, recorded in
/// `listeners`, or fails with GatewayError::closed while `failPrepare` holds.
struct ScriptedNetworking {
    std::mutex mutex;
    std::vector<std::shared_ptr<ScriptedListener>> listeners;
    std::atomic<bool> failPrepare{false};
    /// Prepares listeners whose start never ends.
    std::atomic<bool> hangStarts{false};
    std::atomic<int> prepares{0};
    /// Shared with every listener it prepares.
    std::shared_ptr<std::atomic<int>> mark = std::make_shared<std::atomic<int>>(0);

    std::shared_ptr<ScriptedListener> listener(std::size_t index) {
        std::lock_guard lock(mutex);
        return index < listeners.size() ? listeners[index] : nullptr;
    }

    static AfterLoginNetworking qualified(const std::shared_ptr<ScriptedNetworking>& self) {
        return {true, [self] {
                    ++self->prepares;
                    if (self->failPrepare) throw GatewayFailure(GatewayError::closed);
                    auto listener = std::make_shared<ScriptedListener>();
                    listener->mark = self->mark;
                    listener->hangStart = self->hangStarts;
                    std::lock_guard lock(self->mutex);
                    self->listeners.push_back(listener);
                    return ScriptedListener::prepared(listener);
                }};
    }
};

}  // namespace vantely::testing
