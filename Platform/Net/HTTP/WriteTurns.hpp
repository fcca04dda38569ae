#pragma once

#include <deque>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Completion.hpp"

// Writes on a WebSocket stream leave one at a time (Beast allows a single
// write in flight), in the order they asked, while the reader's
// acknowledgements and a writer's data come from different tasks. Touched
// only on the connection's strand.

namespace vantely::net::http {

class WriteTurns {
public:
    /// Returns once it is the caller's turn, which it holds until pass().
    /// Its waiters are the connection's own strand work, which nothing
    /// cancels: a closed socket ends the write in progress instead.
    runtime::asio::awaitable<void> take();
    /// Hands the turn to the next waiter, if any.
    void pass();

private:
    bool taken_ = false;
    std::deque<runtime::Completion<void>> waiting_;
};

/// Holds a taken turn for a scope.
class HeldWriteTurn {
public:
    explicit HeldWriteTurn(WriteTurns& turns) : turns_(turns) {}
    ~HeldWriteTurn() { turns_.pass(); }
    HeldWriteTurn(const HeldWriteTurn&) = delete;
    HeldWriteTurn& operator=(const HeldWriteTurn&) = delete;

private:
    WriteTurns& turns_;
};

}  // namespace vantely::net::http
