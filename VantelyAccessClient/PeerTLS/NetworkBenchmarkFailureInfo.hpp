#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticEvent.hpp"

namespace vantely {

/// How a benchmark or a connection describes an error: the failure class of
/// the diagnostic events and, where the platform layer gives one, its system
/// domain and code. JSON keys are the field names; the domain and code are
/// left out together when absent.
struct NetworkBenchmarkFailureInfo {
    AccessDiagnosticEvent::Failure classification = AccessDiagnosticEvent::Failure::other;
    std::optional<AccessDiagnosticEvent::SystemDomain> systemErrorDomain;
    /// Present exactly when systemErrorDomain is.
    std::optional<std::int64_t> systemErrorCode;

    /// Classifies a benchmark failure by its case, any other error as the
    /// diagnostic events do; never fails (no error at all is `other`).
    static NetworkBenchmarkFailureInfo classifying(const std::exception_ptr& error);

    friend bool operator==(const NetworkBenchmarkFailureInfo&, const NetworkBenchmarkFailureInfo&) = default;
    static constexpr auto codingFields() {
        using I = NetworkBenchmarkFailureInfo;
        using coding::field;
        return std::tuple{field("classification", &I::classification),
                          field("systemErrorDomain", &I::systemErrorDomain),
                          field("systemErrorCode", &I::systemErrorCode)};
    }
};

}  // namespace vantely
