#pragma once

#include <exception>
#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely::testing {

/// "timedOut", "PeerTLSError.closed", "cancelled" (a task cancellation),
/// "other", or "none" for no failure.
inline std::string benchmarkFailureName(const std::exception_ptr& error) {
    if (!error) return "none";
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

}  // namespace vantely::testing
