#pragma once

// Answers a test gives to calls of a scripted client: each call waits until
// the test answers it (oldest call first), unless a standing answer is set.
// A waiting call whose task is cancelled is counted, stops waiting and fails
// with the cancellation.

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely::testing {

template <class T>
class ScriptedAnswers {
public:
    /// The answer every later call gets at once; none: calls wait.
    void setStanding(std::optional<T> answer) {
        state_.withLock([&](State& state) { state.standing = std::move(answer); });
    }
    std::size_t waitingCount() const {
        return state_.withLock([](const State& state) { return state.waiting.size(); });
    }
    std::size_t cancelledCount() const {
        return state_.withLock([](const State& state) { return state.cancelled; });
    }
    /// Answers the oldest waiting call; false when none waits.
    bool answer(T value) {
        auto waiting = takeOldest();
        return waiting && waiting->resume(std::move(value));
    }
    bool fail(std::exception_ptr error) {
        auto waiting = takeOldest();
        return waiting && waiting->fail(std::move(error));
    }

    /// What a call of the scripted client awaits.
    runtime::asio::awaitable<T> next() {
        auto completion = std::make_shared<runtime::Completion<T>>();
        const auto standing = state_.withLock([&](State& state) -> std::optional<T> {
            if (state.standing) return state.standing;
            state.waiting.push_back(completion);
            return std::nullopt;
        });
        if (standing) co_return *standing;
        try {
            auto waiting = completion->wait();
            T value = co_await std::move(waiting);
            co_return value;
        } catch (const runtime::TaskCancelled&) {
            state_.withLock([&](State& state) {
                ++state.cancelled;
                std::erase(state.waiting, completion);
            });
            throw;
        }
    }

private:
    struct State {
        std::optional<T> standing;
        std::deque<std::shared_ptr<runtime::Completion<T>>> waiting;
        std::size_t cancelled = 0;
    };

    /// Null when no call waits.
    std::shared_ptr<runtime::Completion<T>> takeOldest() {
        return state_.withLock([](State& state) -> std::shared_ptr<runtime::Completion<T>> {
            if (state.waiting.empty()) return nullptr;
            auto oldest = state.waiting.front();
            state.waiting.pop_front();
            return oldest;
        });
    }

    runtime::LockedState<State> state_;
};

}  // namespace vantely::testing
