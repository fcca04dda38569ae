#pragma once

// Scenarios of main-thread models, run by a test on event loops it polls
// itself: the main loop a test installs as the main executor, and any other.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <exception>
#include <functional>
#include <initializer_list>
#include <utility>

#include "Platform/Runtime/Asio.hpp"

namespace vantely::testing {

using MainLoopScenario = std::function<runtime::asio::awaitable<void>()>;

/// The scenario, with any exception it lets out failing the test.
inline runtime::asio::awaitable<void> reportedScenario(MainLoopScenario scenario) {
    try {
        auto running = scenario();
        co_await std::move(running);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the scenario threw " << error.what();
    }
}

/// Polls `loops` until `task` has finished; false, with a failure, once
/// nothing is left to run and it has not.
template <class Task>
bool pollUntilFinished(const Task& task, std::initializer_list<boost::asio::io_context*> loops) {
    while (!task.isFinished()) {
        std::size_t ran = 0;
        for (auto* loop : loops) {
            loop->restart();
            ran += loop->poll();
        }
        if (ran > 0) continue;
        ADD_FAILURE() << "the scenario stalled";
        return false;
    }
    return true;
}

}  // namespace vantely::testing
