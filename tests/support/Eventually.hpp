#pragma once

// Waiting for what a test asserts when nothing signals it (another process's
// output, a service's answer): the condition is asked again every few
// milliseconds until it holds or a generous limit passes, which turns a
// missing event into a failure; no assertion is about how long it took.

#include <chrono>
#include <functional>
#include <thread>

namespace vantely::testing {

/// Whether `done` holds within `limit`, asked every 10 ms.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace vantely::testing
