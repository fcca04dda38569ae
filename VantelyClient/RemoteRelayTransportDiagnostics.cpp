/*
 * Turns counters into a record at construction and writes it as compact JSON on request. The
 * constructor does the converting through diagnostic_records, so encodedJSON only copies out
 * stored values.
 */
#include "VantelyClient/RemoteRelayTransportDiagnostics.hpp"

#include <nlohmann/json.hpp>

#include "VantelyClient/DiagnosticRecordValues.hpp"

namespace vantely {

namespace {

using RelayDiagnosticsJSON = nlohmann::ordered_json;
using RelayCodingKey = RemoteRelayTransportDiagnostics::CodingKey;

std::string relayKey(RelayCodingKey key) { return std::string(caseName(key)); }

}  // namespace

RemoteRelayTransportDiagnostics::RemoteRelayTransportDiagnostics(const UUID& id,
                                                                 std::chrono::system_clock::time_point observedAt,
                                                                 const std::map<Counter, std::int64_t>& counters)
    : id_(id), observedAt_(diagnostic_records::secondsSinceEpoch(observedAt)),
      counters_(diagnostic_records::countersByName(counters)) {}

std::string RemoteRelayTransportDiagnostics::encodedJSON() const {
    // ordered_json keeps insertion order, so the order of the assignments below is the key order
    // in the text.
    RelayDiagnosticsJSON object = RelayDiagnosticsJSON::object();
    object[relayKey(RelayCodingKey::id)] = id_.uppercaseText();
    object[relayKey(RelayCodingKey::observedAt)] = observedAt_;
    // Assigning an empty object first makes a record without counters give {} instead of null. The
    // reference stays usable because no key is added to the outer object afterwards.
    auto& counters = object[relayKey(RelayCodingKey::counters)] = RelayDiagnosticsJSON::object();
    for (const auto& [name, value] : counters_) counters[name] = value;
    return object.dump();
}

}  // namespace vantely
