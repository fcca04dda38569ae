#include "Platform/Runtime/CancellationToken.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace vantely::runtime {

namespace detail {

class CancellationState {
public:
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    void cancel() noexcept {
        std::unique_lock lock(mutex_);
        if (cancelled_.load(std::memory_order_relaxed)) return;
        cancelled_.store(true, std::memory_order_release);
        runningThread_ = std::this_thread::get_id();
        // One handler at a time, outside the lock, so a handler may register or
        // remove others; `running_` lets a concurrent removal wait for it.
        while (!handlers_.empty()) {
            {
                auto node = handlers_.extract(handlers_.begin());
                running_ = node.key();
                lock.unlock();
                node.mapped()();
            }
            lock.lock();
            running_ = 0;
            finished_.notify_all();
        }
    }

    /// Stores the handler and returns its id, or returns 0 after running it
    /// here when the token is already cancelled.
    std::uint64_t add(std::function<void()> handler) {
        {
            std::lock_guard lock(mutex_);
            if (!cancelled_.load(std::memory_order_relaxed)) {
                auto id = ++lastId_;
                handlers_.emplace(id, std::move(handler));
                return id;
            }
        }
        handler();
        return 0;
    }

    /// Before cancellation the handler is dropped unrun. Once cancellation
    /// has begun, a handler still waiting for its turn runs here instead, so
    /// every handler registered before cancel() runs exactly once.
    void remove(std::uint64_t id) noexcept {
        std::unique_lock lock(mutex_);
        if (auto node = handlers_.extract(id)) {
            bool cancelling = cancelled_.load(std::memory_order_relaxed);
            lock.unlock();
            if (cancelling) node.mapped()();
            return;
        }
        if (runningThread_ == std::this_thread::get_id()) return;
        finished_.wait(lock, [&] { return running_ != id; });
    }

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    std::map<std::uint64_t, std::function<void()>> handlers_;
    std::uint64_t lastId_ = 0;
    std::uint64_t running_ = 0;
    std::thread::id runningThread_;
};

}  // namespace detail

CancellationRegistration::CancellationRegistration(std::shared_ptr<detail::CancellationState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration() { reset(); }

void CancellationRegistration::reset() noexcept {
    if (state_ && id_ != 0) state_->remove(id_);
    state_.reset();
    id_ = 0;
}

CancellationToken::CancellationToken() : state_(std::make_shared<detail::CancellationState>()) {}

bool CancellationToken::isCancelled() const noexcept { return state_->isCancelled(); }

void CancellationToken::cancel() const noexcept { state_->cancel(); }

CancellationRegistration CancellationToken::onCancel(std::function<void()> handler) const {
    auto id = state_->add(std::move(handler));
    if (id == 0) return {};
    return CancellationRegistration(state_, id);
}

}  // namespace vantely::runtime
