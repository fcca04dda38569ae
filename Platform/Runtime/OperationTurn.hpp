#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Completion.hpp"

namespace vantely::runtime {

/// Runs an actor's multi-step operations one at a time, in the order they
/// asked. An actor alone lets another operation in at every await; the turn
/// keeps operations that must not interleave (a conversation with a peer, a
/// change spread over several awaits) apart, waits included. A waiting caller
/// is handed the turn directly by the holder's release, so no newer caller
/// overtakes it.
///
/// Used only on its actor's strand.
///
///     auto held = co_await turn.acquire();   // given back when `held` goes
class OperationTurn {
public:
    /// Ownership of the turn; destroying it gives the turn back.
    class Hold {
    public:
        Hold(Hold&& other) noexcept : turn_(std::exchange(other.turn_, nullptr)) {}
        Hold& operator=(Hold&&) = delete;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() {
            if (turn_ != nullptr) turn_->release();
        }

    private:
        friend class OperationTurn;
        explicit Hold(OperationTurn& turn) : turn_(&turn) {}
        OperationTurn* turn_;
    };

    OperationTurn() = default;
    OperationTurn(const OperationTurn&) = delete;
    OperationTurn& operator=(const OperationTurn&) = delete;

    /// The turn at once when it is free, else once every earlier caller has
    /// given it back. A caller cancelled while it waits leaves the queue, or
    /// passes on the turn that was just handed to it.
    asio::awaitable<Hold> acquire();

    bool isBusy() const { return busy_; }
    std::size_t waiterCount() const { return waiters_.size(); }

private:
    struct Waiter {
        std::uint64_t ticket = 0;
        Completion<void> turn;
    };

    void release();
    void leaveQueue(std::uint64_t ticket);

    bool busy_ = false;
    std::deque<Waiter> waiters_;
    std::uint64_t lastTicket_ = 0;
};

}  // namespace vantely::runtime
