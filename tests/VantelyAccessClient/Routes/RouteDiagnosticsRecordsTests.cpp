#include <gtest/gtest.h>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Routes/NetworkBenchmarkTCPDiagnostics.hpp"

namespace vantely {
namespace {

using coding::JSON;
using Failure = AccessDiagnosticEvent::Failure;
using SystemDomain = AccessDiagnosticEvent::SystemDomain;

const JSON minimalAttempt = {{"candidateIndex", 2}, {"addressFamily", 6}, {"elapsedMilliseconds", 12.5},
                             {"succeeded", false}};

TEST(NetworkBenchmarkTCPDiagnostics, WritesOnlyWhatIsPresent) {
    NetworkBenchmarkTCPDiagnostics diagnostics;
    diagnostics.discoveryPolls = 3;
    EXPECT_EQ(coding::canonicalJSON(diagnostics), R"({"attempts":[],"discoveryPolls":3})");

    NetworkBenchmarkTCPDiagnostics::Attempt attempt;
    attempt.candidateIndex = 1;
    attempt.addressFamily = 4;
    attempt.usesNAT64 = true;
    attempt.elapsedMilliseconds = 7.25;
    attempt.failure = NetworkBenchmarkFailureInfo{Failure::unavailable, SystemDomain::posix, 61};
    DirectRouteDiscoveryDiagnostics discovery;
    discovery.reason = DirectRouteDiscoveryDiagnostics::Reason::sourceMismatch;
    discovery.sourceMismatchCandidates = 2;
    diagnostics.discovery = discovery;
    diagnostics.attempts = {attempt};
    EXPECT_EQ(coding::canonicalJSON(diagnostics),
              R"({"attempts":[{"addressFamily":4,"candidateIndex":1,"elapsedMilliseconds":7.25,)"
              R"("failure":{"classification":"unavailable","systemErrorCode":61,"systemErrorDomain":"posix"},)"
              R"("succeeded":false,"usesNAT64":true}],)"
              R"("discovery":{"reason":"sourceMismatch","sourceMismatchCandidates":2},"discoveryPolls":3})");

    auto decoded = coding::decode<NetworkBenchmarkTCPDiagnostics>(coding::encode(diagnostics));
    EXPECT_EQ(coding::canonicalJSON(decoded), coding::canonicalJSON(diagnostics));
}

TEST(NetworkBenchmarkTCPDiagnostics, RequiresItsFieldsAndKnownCaseNames) {
    auto withAttempt = [](JSON attempt) { return JSON{{"discoveryPolls", 1}, {"attempts", JSON::array({attempt})}}; };
    auto without = [](JSON object, const char* key) {
        object.erase(key);
        return object;
    };
    auto decoded = coding::decode<NetworkBenchmarkTCPDiagnostics>(withAttempt(minimalAttempt));
    ASSERT_EQ(decoded.attempts.size(), 1u);
    EXPECT_FALSE(decoded.attempts[0].usesNAT64.has_value());
    EXPECT_FALSE(decoded.attempts[0].failure.has_value());
    EXPECT_FALSE(decoded.attempts[0].networkFailure.has_value());
    EXPECT_FALSE(decoded.discovery.has_value());

    JSON textualElapsed = minimalAttempt;
    textualElapsed["elapsedMilliseconds"] = "12.5";
    JSON unknownClassification = minimalAttempt;
    unknownClassification["networkFailure"] = JSON{{"classification", "gremlins"}};
    const struct {
        const char* label;
        JSON json;
    } refused[] = {
        {"no discoveryPolls", JSON{{"attempts", JSON::array()}}},
        {"no attempts", JSON{{"discoveryPolls", 0}}},
        {"attempt without candidateIndex", withAttempt(without(minimalAttempt, "candidateIndex"))},
        {"attempt without addressFamily", withAttempt(without(minimalAttempt, "addressFamily"))},
        {"attempt without elapsedMilliseconds", withAttempt(without(minimalAttempt, "elapsedMilliseconds"))},
        {"attempt without succeeded", withAttempt(without(minimalAttempt, "succeeded"))},
        {"elapsed time as text", withAttempt(textualElapsed)},
        {"unknown failure classification", withAttempt(unknownClassification)},
        {"unknown discovery reason",
         JSON{{"discoveryPolls", 0}, {"attempts", JSON::array()}, {"discovery", {{"reason", "bored"}}}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW(coding::decode<NetworkBenchmarkTCPDiagnostics>(c.json), coding::DecodingError);
    }
}

}  // namespace
}  // namespace vantely
