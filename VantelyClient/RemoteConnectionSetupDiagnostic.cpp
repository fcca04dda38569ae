/*
 * Builds a record of one connection setup observation and writes it as JSON. The constructor does
 * the filtering: it drops or clamps numbers outside their range and turns empty counters into an
 * absent field. Encoding then only has to skip what is absent, and the keys keep the order in
 * which they are written, since ordered_json preserves insertion order.
 */
#include "VantelyClient/RemoteConnectionSetupDiagnostic.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vantely {

namespace {

using SetupDiagnosticJSON = nlohmann::ordered_json;

// Drops a value outside the inclusive bounds instead of moving it to the nearest one, which would
// report something never observed: an HTTP status of 600 becomes absent, not 599.
std::optional<std::int64_t> keptWithin(std::optional<std::int64_t> value, std::int64_t lowest, std::int64_t highest) {
    if (!value || *value < lowest || *value > highest) return std::nullopt;
    return value;
}

// Clamping still leaves a value to report: -5 becomes 0, and anything above the highest becomes
// the highest. That bound must not be negative, because std::clamp needs ordered limits.
std::optional<std::int64_t> clampedWithin(std::optional<std::int64_t> value, std::int64_t highest) {
    if (!value) return std::nullopt;
    return std::clamp<std::int64_t>(*value, 0, highest);
}

std::optional<RemoteConnectionSetupDiagnostic::Counters> namedCounters(
    const std::map<RemoteConnectionSetupDiagnostic::Counter, std::int64_t>& counters) {
    // No counters means no key in the JSON, not an empty object.
    if (counters.empty()) return std::nullopt;
    return diagnostic_records::countersByName(counters);
}

/// Writes `key` only when the field is present: an absent field has no key,
/// never a null.
template <class T>
void putPresent(SetupDiagnosticJSON& object, std::string_view key, const std::optional<T>& value) {
    if (!value) return;
    // The choice is made at compile time, so caseName is not instantiated for types that are not
    // named enumerations.
    if constexpr (NamedEnum<T>)
        object[key] = std::string(caseName(*value));
    else
        object[key] = *value;
}

}  // namespace

// No initialiser reads another member set here, so the result does not depend on the order in
// which the members are declared.
RemoteConnectionSetupDiagnostic::RemoteConnectionSetupDiagnostic(const UUID& attempt,
                                                                 std::chrono::system_clock::time_point observedAt,
                                                                 Stage stage, Outcome outcome, const Details& details)
    : transport_(details.transport),
      candidateIndex_(keptWithin(details.candidateIndex, 0, 1)),
      routeEnd_(details.routeEnd),
      discovery_(details.discovery),
      counters_(namedCounters(details.counters)),
      attempt_(attempt),
      observedAt_(diagnostic_records::secondsSinceEpoch(observedAt)),
      stage_(stage),
      outcome_(outcome),
      failure_(details.failure),
      systemDomain_(details.systemDomain),
      // A code means nothing without the domain that numbers it.
      systemCode_(details.systemDomain ? details.systemCode : std::nullopt),
      httpStatus_(keptWithin(details.httpStatus, 100, 599)),
      elapsedMilliseconds_(clampedWithin(details.elapsedMilliseconds, maximumElapsedMilliseconds)),
      networkRoute_(details.networkRoute),
      tunnelInterfacePresent_(details.tunnelInterfacePresent),
      direct_(details.direct) {}

std::string RemoteConnectionSetupDiagnostic::encodedJSON() const {
    SetupDiagnosticJSON object = SetupDiagnosticJSON::object();
    putPresent(object, "transport", transport_);
    putPresent(object, "candidateIndex", candidateIndex_);
    putPresent(object, "routeEnd", routeEnd_);
    putPresent(object, "discovery", discovery_);
    if (counters_) {
        // This reference points into the outer object, whose entries ordered_json keeps in a
        // vector. The counters are therefore filled in before another outer key is added, which
        // could move them.
        auto& counters = object["counters"] = SetupDiagnosticJSON::object();
        for (const auto& [name, value] : *counters_) counters[name] = value;
    }
    object["attempt"] = attempt_.uppercaseText();
    object["observedAt"] = observedAt_;
    object["stage"] = std::string(caseName(stage_));
    object["outcome"] = std::string(caseName(outcome_));
    putPresent(object, "failure", failure_);
    putPresent(object, "systemDomain", systemDomain_);
    putPresent(object, "systemCode", systemCode_);
    putPresent(object, "httpStatus", httpStatus_);
    putPresent(object, "elapsedMilliseconds", elapsedMilliseconds_);
    putPresent(object, "networkRoute", networkRoute_);
    putPresent(object, "tunnelInterfacePresent", tunnelInterfacePresent_);
    putPresent(object, "direct", direct_);
    // Without an indent argument, dump() puts the whole record on a single line.
    return object.dump();
}

}  // namespace vantely
