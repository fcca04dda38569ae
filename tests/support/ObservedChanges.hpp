#pragma once

#include <functional>
#include <utility>

#include "Platform/Runtime/Observation.hpp"

namespace vantely::testing {

/// Counts the changes of what `read` reads, tracking again after each, as a
/// view that re-renders on every change would.
class ObservedChanges {
public:
    explicit ObservedChanges(std::function<void()> read) : read_(std::move(read)) { watch(); }
    int count() const { return count_; }

private:
    void watch() {
        tracking_ = runtime::withObservationTracking(read_, [this] {
            ++count_;
            watch();
        });
    }

    std::function<void()> read_;
    runtime::ObservationTracking tracking_;
    int count_ = 0;
};

}  // namespace vantely::testing
