/*
 * Pins the JSON text of a setup diagnostic, the treatment of values outside their range, and the
 * reading back of stored fields. Details go through setupDiagnosticWith, which supplies the same
 * attempt, time, stage and outcome to every record. The encoded result is compared with the whole
 * expected text, and also handed to a Python process that reports what an independent reader sees.
 * The fixed values are written out again in setupDiagnosticJSONText, so both places must change
 * together.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "VantelyClient/RemoteConnectionSetupDiagnostic.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using Diagnostic = RemoteConnectionSetupDiagnostic;
using Counter = Diagnostic::Counter;

// The expected JSON spells this identifier with the same upper-case digits, so it also pins the
// letter case the encoder writes.
const UUID setupDiagnosticAttempt = *UUID::parse("6F1C2A30-5B7D-4E8A-9C01-23456789ABCD");
// 1700000000.25 s after the epoch: a fraction a double carries exactly.
const std::chrono::system_clock::time_point setupDiagnosticTime{std::chrono::milliseconds(1'700'000'000'250)};
// The ends of the 64-bit range show that the range rules hold far from their limits too: the
// lowest status is left out, the highest elapsed time becomes one day and the lowest counter
// becomes 0.
constexpr std::int64_t setupDiagnosticLowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t setupDiagnosticHighest = std::numeric_limits<std::int64_t>::max();

// Stage and outcome are fixed here, so a difference between two records can only come from the
// details.
Diagnostic setupDiagnosticWith(const Diagnostic::Details& details) {
    return Diagnostic(setupDiagnosticAttempt, setupDiagnosticTime, Diagnostic::Stage::routeAttempt,
                      Diagnostic::Outcome::failed, details);
}

/// The compact JSON of a record built by setupDiagnosticWith: the keys before
/// the four that are always written, those four, and the keys after them.
std::string setupDiagnosticJSONText(const std::string& before, const std::string& after) {
    const std::string always =
        R"("attempt":"6F1C2A30-5B7D-4E8A-9C01-23456789ABCD","observedAt":1700000000.25,)"
        R"("stage":"routeAttempt","outcome":"failed")";
    // Both fragments come without outer commas, and a comma is added only next to a fragment that
    // has text. With before set to "candidateIndex":0 and after empty, the result starts with that
    // key, goes straight on to "attempt" and ends after the outcome with no trailing comma.
    return "{" + (before.empty() ? "" : before + ",") + always + (after.empty() ? "" : "," + after) + "}";
}

// Expected keys are split by where they are written: transport, candidateIndex, routeEnd,
// discovery and counters go in before, and the other optional fields go in after.
struct SetupDiagnosticEncodingRow {
    const char* label;
    Diagnostic::Details details;
    const char* before;
    const char* after;
};

TEST(SetupDiagnostic, NormalisesAndEncodesInFieldOrder) {
    // Values out of range are treated in two ways. A status outside 100 to 599, a candidate index
    // other than 0 or 1, and a system code without its domain are left out. Elapsed time and
    // counters are moved to the nearest limit instead: 90000000 ms becomes 86400000, which is 24 *
    // 60 * 60 * 1000, and a counter of 2^60 becomes 2^53 - 1, the end of the range in which a
    // double holds every integer exactly. Counters are written in name order, so checksSent comes
    // before localCandidates although the enumeration declares them the other way round.
    const SetupDiagnosticEncodingRow rows[] = {
        {"only the mandatory values", {}, "", ""},
        {"status 99 left out", {.httpStatus = 99}, "", ""},
        {"status 100 kept", {.httpStatus = 100}, "", R"("httpStatus":100)"},
        {"status 599 kept", {.httpStatus = 599}, "", R"("httpStatus":599)"},
        {"status 600 left out", {.httpStatus = 600}, "", ""},
        {"status at the lowest integer left out", {.httpStatus = setupDiagnosticLowest}, "", ""},
        {"elapsed -5 raised to 0", {.elapsedMilliseconds = -5}, "", R"("elapsedMilliseconds":0)"},
        {"elapsed 90000000 lowered to one day", {.elapsedMilliseconds = 90'000'000}, "",
         R"("elapsedMilliseconds":86400000)"},
        {"elapsed at the highest integer lowered to one day", {.elapsedMilliseconds = setupDiagnosticHighest}, "",
         R"("elapsedMilliseconds":86400000)"},
        {"code without domain left out", {.systemCode = 61}, "", ""},
        {"code with its domain kept", {.systemDomain = Diagnostic::SystemDomain::posix, .systemCode = 61}, "",
         R"("systemDomain":"posix","systemCode":61)"},
        {"domain without code", {.systemDomain = Diagnostic::SystemDomain::tls}, "", R"("systemDomain":"tls")"},
        {"candidate index -1 left out", {.candidateIndex = -1}, "", ""},
        {"candidate index 0 kept", {.candidateIndex = 0}, R"("candidateIndex":0)", ""},
        {"candidate index 1 kept", {.candidateIndex = 1}, R"("candidateIndex":1)", ""},
        {"candidate index 2 left out", {.candidateIndex = 2}, "", ""},
        {"counter -1 raised to 0", {.counters = {{Counter::checksSent, -1}}}, R"("counters":{"checksSent":0})", ""},
        {"counter 2^60 lowered to 2^53-1",
         {.counters = {{Counter::relayPacketsSent, std::int64_t{1} << 60}}},
         R"("counters":{"relayPacketsSent":9007199254740991})", ""},
        {"empty counters left out", {.counters = {}}, "", ""},
        {"counters keyed by name, extremes clamped",
         {.counters = {{Counter::pathChanges, 3},
                       {Counter::localCandidates, setupDiagnosticLowest},
                       {Counter::checksSent, 9'007'199'254'740'991}}},
         R"("counters":{"checksSent":9007199254740991,"localCandidates":0,"pathChanges":3})", ""},
        {"every optional field",
         {.failure = Diagnostic::Failure::timedOut,
          .systemDomain = Diagnostic::SystemDomain::dns,
          .systemCode = -3008,
          .httpStatus = 503,
          .elapsedMilliseconds = 1500,
          .networkRoute = Diagnostic::NetworkRoute::vpn,
          .tunnelInterfacePresent = false,
          .direct = true,
          .transport = Diagnostic::Transport::adaptive,
          .candidateIndex = 1,
          .routeEnd = Diagnostic::RouteEnd::superseded,
          .discovery = Diagnostic::Discovery::noOffer,
          .counters = {{Counter::advertisedIPv6Candidates, 2}}},
         R"("transport":"adaptive","candidateIndex":1,"routeEnd":"superseded","discovery":"noOffer",)"
         R"("counters":{"advertisedIPv6Candidates":2})",
         R"("failure":"timedOut","systemDomain":"dns","systemCode":-3008,"httpStatus":503,)"
         R"("elapsedMilliseconds":1500,"networkRoute":"vpn","tunnelInterfacePresent":false,"direct":true)"},
    };
    // Comparing the whole text catches a wrong key order, stray spaces and an unexpected key as
    // well as a wrong value.
    for (const auto& row : rows)
        EXPECT_EQ(setupDiagnosticWith(row.details).encodedJSON(), setupDiagnosticJSONText(row.before, row.after))
            << row.label;
}

TEST(SetupDiagnostic, ReadsBackEveryStoredField) {
    // Every value here lies within its range, so nothing is normalised and each accessor must give
    // back what was put in. The false and the 0 are stored values and must not be taken for absent
    // fields.
    const auto record = setupDiagnosticWith({.failure = Diagnostic::Failure::denied,
                                             .systemDomain = Diagnostic::SystemDomain::security,
                                             .systemCode = -25293,
                                             .httpStatus = 403,
                                             .elapsedMilliseconds = 42,
                                             .networkRoute = Diagnostic::NetworkRoute::loopback,
                                             .tunnelInterfacePresent = true,
                                             .direct = false,
                                             .transport = Diagnostic::Transport::mappedTCP,
                                             .candidateIndex = 0,
                                             .routeEnd = Diagnostic::RouteEnd::selected,
                                             .discovery = Diagnostic::Discovery::staleHeartbeat,
                                             .counters = {{Counter::nat64Packets, 7}, {Counter::checksAnswered, 9}}});
    EXPECT_EQ(record.transport(), Diagnostic::Transport::mappedTCP);
    EXPECT_EQ(record.candidateIndex(), 0);
    EXPECT_EQ(record.routeEnd(), Diagnostic::RouteEnd::selected);
    EXPECT_EQ(record.discovery(), Diagnostic::Discovery::staleHeartbeat);
    // Counters go in keyed by the enumeration and come back keyed by name, so the expected map
    // uses text.
    EXPECT_EQ(record.counters(), (Diagnostic::Counters{{"checksAnswered", 9}, {"nat64Packets", 7}}));
    EXPECT_EQ(record.attempt(), setupDiagnosticAttempt);
    // Exact equality works on this double because a quarter is a binary fraction and the whole
    // seconds leave ample precision.
    EXPECT_EQ(record.observedAt(), 1'700'000'000.25);
    EXPECT_EQ(record.stage(), Diagnostic::Stage::routeAttempt);
    EXPECT_EQ(record.outcome(), Diagnostic::Outcome::failed);
    EXPECT_EQ(record.failure(), Diagnostic::Failure::denied);
    EXPECT_EQ(record.systemDomain(), Diagnostic::SystemDomain::security);
    EXPECT_EQ(record.systemCode(), -25293);
    EXPECT_EQ(record.httpStatus(), 403);
    EXPECT_EQ(record.elapsedMilliseconds(), 42);
    EXPECT_EQ(record.networkRoute(), Diagnostic::NetworkRoute::loopback);
    EXPECT_EQ(record.tunnelInterfacePresent(), true);
    EXPECT_EQ(record.direct(), false);
}

// The keys are listed in the order they must appear in the document, including the four mandatory
// ones.
struct SetupDiagnosticReaderRow {
    const char* label;
    Diagnostic::Details details;
    std::vector<std::string> keys;
};

// Python's own JSON reader sees the keys in the order written, no nulls, and
// counter values that are exact integers within 2^53 - 1.
TEST(SetupDiagnostic, PythonReadsTheKeysInOrderWithAbsentFieldsOmitted) {
    // In the second row each detail is dropped for its own reason: the code has no domain, the
    // status is 600, the index is 2 and the counters are empty. Only the mandatory keys remain.
    // The last row mixes in values that are clamped, so its keys all stay.
    const SetupDiagnosticReaderRow rows[] = {
        {"only the mandatory values", {}, {"attempt", "observedAt", "stage", "outcome"}},
        {"every value out of range",
         {.systemCode = 1, .httpStatus = 600, .candidateIndex = 2, .counters = {}},
         {"attempt", "observedAt", "stage", "outcome"}},
        {"every optional field",
         {.failure = Diagnostic::Failure::other,
          .systemDomain = Diagnostic::SystemDomain::cocoa,
          .systemCode = 4,
          .httpStatus = 200,
          .elapsedMilliseconds = -1,
          .networkRoute = Diagnostic::NetworkRoute::physical,
          .tunnelInterfacePresent = true,
          .direct = false,
          .transport = Diagnostic::Transport::localTCP,
          .candidateIndex = 0,
          .routeEnd = Diagnostic::RouteEnd::failed,
          .discovery = Diagnostic::Discovery::resolved,
          .counters = {{Counter::sendWindowBytes, std::int64_t{1} << 60}, {Counter::checksSent, -1}}},
         {"transport", "candidateIndex", "routeEnd", "discovery", "counters", "attempt", "observedAt", "stage",
          "outcome", "failure", "systemDomain", "systemCode", "httpStatus", "elapsedMilliseconds", "networkRoute",
          "tunnelInterfacePresent", "direct"}},
    };
    // All records go to one Python process, one document per line. This needs an encoding without
    // raw line breaks, and it keeps replies in the order of the rows.
    std::ostringstream documents;
    for (const auto& row : rows) documents << setupDiagnosticWith(row.details).encodedJSON() << '\n';
    // Python dictionaries keep the order of the parsed keys, so list(d) shows the order in the
    // text. The type tests use "is", which stops a boolean from passing as an integer and demands
    // that observedAt is written as a float. Absent counters are replaced by an empty dictionary,
    // for which the counter check holds.
    const auto result = testing::runProcess(
        {"/usr/bin/python3", "-c",
         "import json,sys\n"
         "for line in sys.stdin:\n"
         "    d=json.loads(line)\n"
         "    c=d.get('counters',{})\n"
         "    print(json.dumps({'keys':list(d),\n"
         "        'nulls':[k for k,v in d.items() if v is None],\n"
         "        'typed':type(d['observedAt']) is float and type(d['attempt']) is str,\n"
         "        'counters':all(type(v) is int and 0<=v<=2**53-1 for v in c.values())}))\n"},
        documents.str());
    // A document Python can't parse raises an exception and ends the script with a non-zero code,
    // so the replies are only worth reading after this check.
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream replies(result.output);
    for (const auto& row : rows) {
        std::string line;
        // Replies are matched to rows by position. Stopping at a missing one avoids parsing an
        // empty line, which would throw.
        ASSERT_TRUE(std::getline(replies, line)) << row.label;
        // An object in nlohmann::json sorts its keys by default and would lose the written order,
        // so the keys arrive as an array.
        const auto reply = nlohmann::json::parse(line);
        EXPECT_EQ(reply.at("keys").get<std::vector<std::string>>(), row.keys) << row.label;
        EXPECT_TRUE(reply.at("nulls").empty()) << row.label;
        EXPECT_TRUE(reply.at("typed").get<bool>()) << row.label;
        EXPECT_TRUE(reply.at("counters").get<bool>()) << row.label;
    }
}

}  // namespace
}  // namespace vantely
