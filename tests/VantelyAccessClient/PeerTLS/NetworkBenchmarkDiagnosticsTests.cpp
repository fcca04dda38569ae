/*
 * Pins the JSON form of the source observation and mapping records, in both directions. Records
 * are compared with exact canonical text, in which keys stand in alphabetical order, and must
 * decode back to an equal value; damaged JSON must end in a DecodingError. A mapping record can
 * hold a list of observations, and an observation can hold a failure record, so a change to an
 * inner form shows up in the outer tests as well.
 */
#include <gtest/gtest.h>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkMappingDiagnostics.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSourceObservationDiagnostics.hpp"

namespace vantely {
namespace {

using coding::JSON;
using DiagnosticFailure = AccessDiagnosticEvent::Failure;
using MappingState = NetworkBenchmarkMappingDiagnostics::State;
using MappingFailure = NetworkBenchmarkMappingDiagnostics::Failure;

TEST(NetworkBenchmarkSourceObservationDiagnostics, CodesItsFieldsAndLeavesOutAbsentFailure) {
    // 3.5 is exact in binary floating point, so the text and the round trip can be compared
    // without a tolerance.
    NetworkBenchmarkSourceObservationDiagnostics succeeded{6, 3.5, true, std::nullopt};
    EXPECT_EQ(coding::canonicalJSON(succeeded), R"({"addressFamily":6,"elapsedMilliseconds":3.5,"succeeded":true})");
    EXPECT_EQ(coding::decode<NetworkBenchmarkSourceObservationDiagnostics>(coding::encode(succeeded)), succeeded);

    NetworkBenchmarkSourceObservationDiagnostics failed{
        4, 0, false, NetworkBenchmarkFailureInfo{DiagnosticFailure::timedOut, {}, {}}};
    EXPECT_EQ(coding::decode<NetworkBenchmarkSourceObservationDiagnostics>(coding::encode(failed)), failed);

    const JSON complete = coding::encode(failed);
    for (const char* key : {"addressFamily", "elapsedMilliseconds", "succeeded"}) {
        SCOPED_TRACE(key);
        JSON missing = complete;
        missing.erase(key);
        EXPECT_THROW(coding::decode<NetworkBenchmarkSourceObservationDiagnostics>(missing), coding::DecodingError);
    }
    // The bad value sits one level down. The nested error has to reach the caller and must not be
    // read as an absent failure.
    JSON unknown = complete;
    unknown["failure"]["classification"] = "gremlins";
    EXPECT_THROW(coding::decode<NetworkBenchmarkSourceObservationDiagnostics>(unknown), coding::DecodingError);
}

TEST(NetworkBenchmarkMappingDiagnostics, WritesStateAlwaysAndOtherFieldsWhenPresent) {
    struct Case {
        const char* label;
        NetworkBenchmarkMappingDiagnostics diagnostics;
        const char* json;
    };
    // Zero and false are values and are written, whereas {} means absent and is left out, so
    // decoding must keep the two apart. In the initialisers the mapped port count comes before the
    // candidate count, the reverse of the JSON: 1, 2 in the last case gives mappedPortCount 1 and
    // candidateCount 2.
    const Case cases[] = {
        {"initial", {}, R"({"state":"notRequested"})"},
        {"failed", {MappingState::failed, MappingFailure::cancelled, {}, {}, {}, {}, {}},
         R"({"failure":"cancelled","state":"failed"})"},
        {"nothing eligible without a control connection",
         {MappingState::noEligibleEndpoint, {}, 0, 0, false, false, {}},
         R"({"candidateCount":0,"mappedPortCount":0,"observedAddressAvailable":false,)"
         R"("state":"noEligibleEndpoint","usesObservedAddress":false})"},
        {"advertised with observations",
         {MappingState::advertised, {}, 1, 2, true, true,
          std::vector<NetworkBenchmarkSourceObservationDiagnostics>{{4, 1.5, true, std::nullopt}}},
         R"({"candidateCount":2,"mappedPortCount":1,"observedAddressAvailable":true,)"
         R"("sourceObservations":[{"addressFamily":4,"elapsedMilliseconds":1.5,"succeeded":true}],)"
         R"("state":"advertised","usesObservedAddress":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(coding::canonicalJSON(c.diagnostics), c.json);
        // Decodes the literal text rather than the encoder's output, so a mistake shared by
        // encoder and decoder cannot cancel out.
        EXPECT_EQ(coding::decode<NetworkBenchmarkMappingDiagnostics>(JSON::parse(c.json)), c.diagnostics);
    }
}

TEST(NetworkBenchmarkMappingDiagnostics, RefusesAMissingOrUnknownCase) {
    // In turn: no state, an unknown state, a known state with an unknown failure, and a count
    // given as a string, which must not be converted to a number.
    const char* refused[] = {
        "{}",
        R"({"state":"mapped"})",
        R"({"state":"failed","failure":"gremlins"})",
        R"({"state":"advertised","candidateCount":"2"})",
    };
    for (const char* json : refused) {
        SCOPED_TRACE(json);
        EXPECT_THROW(coding::decode<NetworkBenchmarkMappingDiagnostics>(JSON::parse(json)), coding::DecodingError);
    }
}

}  // namespace
}  // namespace vantely
