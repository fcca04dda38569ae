#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Completion.hpp"

namespace vantely {

/// Runs an actor's multi-step operations one at a time, in the order they
/// asked. An actor alone lets another operation in at every await; the flag
/// keeps the operations that change the service's connections and following
/// from interleaving, waits on the engine included. A waiting caller is handed
/// the flag directly by the holder's release, so no newer caller overtakes it.
///
/// Used only on its actor's strand.
///
///     auto held = co_await busy.acquire();   // given back when `held` goes
class ServiceBusyFlag {
public:
    /// Ownership of the flag; destroying it gives the flag back.
    class Hold {
    public:
        Hold(Hold&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
        Hold& operator=(Hold&&) = delete;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() {
            if (flag_ != nullptr) flag_->release();
        }

    private:
        friend class ServiceBusyFlag;
        explicit Hold(ServiceBusyFlag& flag) : flag_(&flag) {}
        ServiceBusyFlag* flag_;
    };

    ServiceBusyFlag() = default;
    ServiceBusyFlag(const ServiceBusyFlag&) = delete;
    ServiceBusyFlag& operator=(const ServiceBusyFlag&) = delete;

    /// The flag at once when it is free, else once every earlier caller has
    /// given it back. A caller cancelled while it waits leaves the queue, or
    /// passes on the flag that was just handed to it.
    runtime::asio::awaitable<Hold> acquire();

    bool isBusy() const { return busy_; }
    std::size_t waiterCount() const { return waiters_.size(); }

private:
    struct Waiter {
        std::uint64_t ticket = 0;
        runtime::Completion<void> turn;
    };

    void release();
    void leaveQueue(std::uint64_t ticket);

    bool busy_ = false;
    std::deque<Waiter> waiters_;
    std::uint64_t lastTicket_ = 0;
};

}  // namespace vantely
