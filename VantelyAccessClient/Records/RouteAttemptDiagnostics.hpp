#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The route-attempt part of a diagnostic event: which road was tried and,
/// once it is over, how the attempt ended.
struct RouteAttemptDiagnostics {
    /// The local-network connection, a direct TCP candidate, or the adaptive tunnel.
    VANTELY_NESTED_ENUM(Transport, localTCP, mappedTCP, adaptive);
    /// selected: won the race; superseded: another attempt won first.
    VANTELY_NESTED_ENUM(End, selected, superseded, cancelled, timedOut, failed);

    Transport transport = Transport::adaptive;
    /// Index of the direct candidate in its list; absent for roads without candidates.
    std::optional<std::int64_t> candidateIndex;
    /// Absent in the event that records the start.
    std::optional<End> end;

    friend bool operator==(const RouteAttemptDiagnostics&, const RouteAttemptDiagnostics&) = default;
    static constexpr auto codingFields() {
        using coding::field;
        return std::tuple{field("transport", &RouteAttemptDiagnostics::transport),
                          field("candidateIndex", &RouteAttemptDiagnostics::candidateIndex),
                          field("end", &RouteAttemptDiagnostics::end)};
    }
};

}  // namespace vantely
