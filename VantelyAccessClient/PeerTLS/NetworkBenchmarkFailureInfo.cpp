/*
 * Turns a caught exception into a failure class that can be reported. A null pointer gives the
 * default value; otherwise the exception is first tested for the benchmark's own failure type,
 * whose case is mapped to a class, and anything else is left to the diagnostic event's own
 * description.
 */
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkFailureInfo.hpp"

#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"

namespace vantely {

namespace {

using BenchmarkFailureClass = AccessDiagnosticEvent::Failure;

/// A benchmark failure is the benchmark's own verdict: it has a class of its
/// own and never a system domain.
BenchmarkFailureClass benchmarkFailureClass(NetworkBenchmarkError error) {
    // The mapping loses detail: protocolViolation and integrity both become invalidFrame, limit
    // and busy both become capacity, so the case cannot be recovered from the class.
    switch (error) {
    case NetworkBenchmarkError::invalidLink: return BenchmarkFailureClass::invalidLink;
    case NetworkBenchmarkError::expired: return BenchmarkFailureClass::expired;
    case NetworkBenchmarkError::unavailable: return BenchmarkFailureClass::unavailable;
    case NetworkBenchmarkError::timedOut: return BenchmarkFailureClass::timedOut;
    case NetworkBenchmarkError::protocolViolation: return BenchmarkFailureClass::invalidFrame;
    case NetworkBenchmarkError::integrity: return BenchmarkFailureClass::invalidFrame;
    case NetworkBenchmarkError::limit: return BenchmarkFailureClass::capacity;
    case NetworkBenchmarkError::busy: return BenchmarkFailureClass::capacity;
    case NetworkBenchmarkError::pathChanged: return BenchmarkFailureClass::unavailable;
    case NetworkBenchmarkError::cancelled: return BenchmarkFailureClass::closed;
    }
    // Reached only by a value outside the named cases. The switch has no default, so a compiler
    // can warn when a new case is not handled.
    return BenchmarkFailureClass::other;
}

// Rethrowing is how the type behind an exception_ptr is learned. The pointer must not be null,
// which classifying checks first.
std::optional<NetworkBenchmarkError> benchmarkCaseOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NetworkBenchmarkFailure& failure) {
        return failure.code();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

NetworkBenchmarkFailureInfo NetworkBenchmarkFailureInfo::classifying(const std::exception_ptr& error) {
    if (!error) return {};
    if (auto benchmarkCase = benchmarkCaseOf(error)) return {benchmarkFailureClass(*benchmarkCase), {}, {}};
    AccessDiagnosticEvent event;
    event.describeError(error);
    return {event.failure.value_or(AccessDiagnosticEvent::Failure::other), event.systemErrorDomain,
            event.systemErrorCode};
}

}  // namespace vantely
