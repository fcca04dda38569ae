#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "AccessService/Relay/RelayAttachment.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Task.hpp"

// What the relay's session table decides under its lock but must not do
// there: closing sockets and cancelling timers wait until `apply()`, after the
// lock is released. Starting a timer only spawns it, so the table does that
// at once and keeps the handle.

namespace vantely::service {

struct RelayTimer {
    enum class Kind { firstJoinWindow, reattachWindow };
    Kind kind = Kind::firstJoinWindow;
    /// Tells a re-attachment window from the ones it superseded.
    std::uint64_t generation = 0;
    std::int64_t seconds = 0;
};

/// Spawns a task that sleeps `timer.seconds` and then reports the timer to the table.
using RelayTimerStart = std::function<runtime::Task<>(const UUID& sessionID, RelayTimer timer)>;

class RelayEffects {
public:
    explicit RelayEffects(RelayTimerStart startTimer) : startTimer_(std::move(startTimer)) {}
    RelayEffects(const RelayEffects&) = delete;
    RelayEffects& operator=(const RelayEffects&) = delete;

    runtime::Task<> startTimer(const UUID& sessionID, RelayTimer timer) const { return startTimer_(sessionID, timer); }
    void close(std::shared_ptr<RelayAttachment> attachment, std::uint16_t code) {
        if (attachment) closes_.emplace_back(std::move(attachment), code);
    }
    void cancel(runtime::Task<> timer) { cancelled_.push_back(std::move(timer)); }

    /// Closes and cancels what was decided, in that order; once.
    void apply() {
        for (auto& [attachment, code] : std::exchange(closes_, {})) attachment->close(code);
        for (auto& timer : std::exchange(cancelled_, {})) timer.cancel();
    }

private:
    RelayTimerStart startTimer_;
    std::vector<std::pair<std::shared_ptr<RelayAttachment>, std::uint16_t>> closes_;
    std::vector<runtime::Task<>> cancelled_;
};

}  // namespace vantely::service
