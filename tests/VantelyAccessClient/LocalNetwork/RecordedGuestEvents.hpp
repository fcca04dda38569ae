#pragma once

// The events a temporary guest gateway reports, kept by a handler that may
// outlive the test (a cancelled session's clean-up reports after its caller
// stopped waiting).

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "VantelyAccessClient/LocalNetwork/TemporaryGuestEvent.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::testing {

class RecordedGuestEvents {
public:
    /// The gateway's event handler.
    std::function<void(const TemporaryGuestEvent&)> handler() const {
        return [recorded = recorded_](const TemporaryGuestEvent& event) {
            std::lock_guard lock(recorded->mutex);
            recorded->events.push_back(event);
        };
    }
    std::vector<TemporaryGuestEvent> all() const {
        std::lock_guard lock(recorded_->mutex);
        return recorded_->events;
    }
    /// Waits until `count` events came.
    void waitFor(std::size_t count, const char* what) const {
        runtime::testing::waitUntil([&] { return all().size() >= count; }, what);
    }
    /// Waits for the share's end when a guest claimed it.
    void waitForTheEndOfAClaim() const {
        const TemporaryGuestEvent ended{TemporaryGuestEvent::Ended{}};
        if (!all().empty()) runtime::testing::waitUntil([&] { return all().back() == ended; }, "the share's end");
    }

private:
    struct Record {
        std::mutex mutex;
        std::vector<TemporaryGuestEvent> events;
    };
    std::shared_ptr<Record> recorded_ = std::make_shared<Record>();
};

}  // namespace vantely::testing
