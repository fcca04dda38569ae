#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"

// How many requests of one HTTP client may be under way at once: a waiter
// gets a slot in the order it asked, and gives its place up when its task
// is cancelled while it waits.

namespace vantely::net::http {

class RequestSlots : public std::enable_shared_from_this<RequestSlots> {
public:
    /// Frees its slot when destroyed.
    class Slot {
    public:
        explicit Slot(std::shared_ptr<RequestSlots> slots) : slots_(std::move(slots)) {}
        ~Slot() { slots_->release(); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        std::shared_ptr<RequestSlots> slots_;
    };

    explicit RequestSlots(std::size_t count) : state_(State{count, 0, {}}) {}

    /// Waits for a free slot.
    runtime::asio::awaitable<std::unique_ptr<Slot>> acquire();

private:
    struct Waiter {
        std::uint64_t id;
        runtime::Completion<void> granted;
    };
    struct State {
        std::size_t free;
        std::uint64_t lastId;
        std::deque<Waiter> waiters;
    };

    void release();

    runtime::LockedState<State> state_;
};

}  // namespace vantely::net::http
