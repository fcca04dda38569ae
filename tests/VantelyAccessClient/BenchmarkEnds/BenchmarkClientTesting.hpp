/*
 * Turns what a benchmark call did into values a test can compare: an error becomes a short name,
 * and progress callbacks become an ordered list of stages. The two parts are independent of each
 * other. The log hands out a callback that points back at the log, so the log must outlive
 * whatever still holds that callback.
 */
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely::testing {

/// "timedOut", "PeerTLSError.closed", "cancelled" (a task cancellation),
/// "other", or "none" for no failure.
inline std::string benchmarkFailureName(const std::exception_ptr& error) {
    if (!error) return "none";
    // Asked before the rethrow, so that a cancellation gets its own name and not that of whichever
    // handler below would catch it.
    if (runtime::isTaskCancellation(error)) return "cancelled";
    try {
        std::rethrow_exception(error);
    } catch (const NetworkBenchmarkFailure& failure) {
        return std::string(caseName(failure.code()));
    } catch (const PeerTLSFailure& failure) {
        return "PeerTLSError." + std::string(caseName(failure.code()));
    } catch (...) {
        return "other";
    }
}

/// The stages a test entered, in order, as its progress callback told them.
class BenchmarkStageLog {
public:
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view stage) {
            std::lock_guard lock(mutex_);
            // The view is copied into a string, since the caller's characters need not last beyond
            // the call.
            stages_.emplace_back(stage);
        };
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return stages_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        stages_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> stages_;
};

}  // namespace vantely::testing
