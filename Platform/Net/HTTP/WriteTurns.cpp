/*
 * Passes one turn down a first-in, first-out queue: pass() leaves taken_ set while someone waits,
 * so a later take() cannot overtake.
 */
#include "Platform/Net/HTTP/WriteTurns.hpp"

namespace vantely::net::http {

runtime::asio::awaitable<void> WriteTurns::take() {
    if (!taken_) {
        taken_ = true;
        co_return;
    }
    runtime::Completion<void> turn;
    waiting_.push_back(turn);
    co_await turn.wait();
}

void WriteTurns::pass() {
    if (waiting_.empty()) {
        taken_ = false;
        return;
    }
    runtime::Completion<void> next = waiting_.front();
    waiting_.pop_front();
    next.resume();
}

}  // namespace vantely::net::http
