/*
 * Checks the records the after-login worker reads and publishes, and the networking that refuses
 * to prepare anything. Text that may be malformed goes through decoded(), which turns a decoding
 * error into an empty optional, so one table can hold accepted and refused inputs side by side.
 * Well-formed values make a round trip through coding::encode and coding::decode, and
 * canonicalJSON is compared with literal text to pin the key names and their order. The tests
 * share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginIntent.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginNetworking.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "VantelyAccessClient/Gateway/WorkerIntentError.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using Phase = AfterLoginWorkerSnapshot::Phase;
// 2^64 - 1, or 18446744073709551615. Neither a signed 64-bit integer nor a double can hold it
// exactly, so a codec that passed revisions through either would change the value and fail the
// tests that use it.
constexpr std::uint64_t largestRevision = std::numeric_limits<std::uint64_t>::max();

// Only DecodingError becomes an empty result. Any other exception leaves the helper and fails the
// test, so a crash of another kind cannot pass for a refused input.
template <class T>
std::optional<T> decoded(const std::string& text) {
    try {
        return coding::decodeJSON<T>(text, 2048);
    } catch (const coding::DecodingError&) {
        return std::nullopt;
    }
}

TEST(AfterLoginIntent, DecodingTakesAnyIntegersAndValidityIsASeparateCheck) {
    // An empty `intent` means the text must not decode at all. In those rows `valid` is never
    // compared, because the loop moves on first.
    struct Case {
        const char* label;
        std::string json;
        std::optional<AfterLoginIntent> intent;
        bool valid;
    };
    const Case cases[] = {
        {"never set", R"({"version":1,"revision":0,"enabled":false})", AfterLoginIntent::unset(), true},
        {"enabled at revision 0", R"({"version":1,"revision":0,"enabled":true})", AfterLoginIntent{1, 0, true}, false},
        {"another version", R"({"version":2,"revision":5,"enabled":true})", AfterLoginIntent{2, 5, true}, false},
        {"a negative version", R"({"version":-1,"revision":3,"enabled":false})", AfterLoginIntent{-1, 3, false}, false},
        {"an unknown key", R"({"version":1,"revision":4,"enabled":true,"note":"x"})", AfterLoginIntent::at(4, true),
         true},
        {"the largest revision", R"({"version":1,"revision":18446744073709551615,"enabled":true})",
         AfterLoginIntent::at(largestRevision, true), true},
        {"a missing key", R"({"version":1,"revision":4})", std::nullopt, false},
        {"a Boolean as text", R"({"version":1,"revision":4,"enabled":"true"})", std::nullopt, false},
        {"a negative revision", R"({"version":1,"revision":-4,"enabled":true})", std::nullopt, false},
        {"a fractional revision", R"({"version":1,"revision":4.5,"enabled":true})", std::nullopt, false},
        {"not an object", R"([1,4,true])", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto intent = decoded<AfterLoginIntent>(c.json);
        EXPECT_EQ(intent, c.intent);
        if (!intent) continue;
        EXPECT_EQ(intent->isValid(), c.valid);
        // requireValid() has to agree with isValid(). Version 1, revision 0 and enabled true
        // decodes without error, yet isValid() is false and requireValid() raises corruptState; a
        // valid intent raises nothing, which failureCaseOf reports as nullopt.
        auto check = testing::failureCaseOf<WorkerIntentError>([&] { intent->requireValid(); });
        EXPECT_EQ(check, c.valid ? std::nullopt : std::optional(WorkerIntentError::corruptState));
    }
}

// The canonical text has its keys in alphabetical order and the revision as plain digits, with no
// exponent or rounding.
TEST(AfterLoginIntent, TheLargestRevisionRoundTrips) {
    auto intent = AfterLoginIntent::at(largestRevision, false);
    EXPECT_EQ(coding::decode<AfterLoginIntent>(coding::encode(intent)), intent);
    EXPECT_EQ(coding::canonicalJSON(intent), R"({"enabled":false,"revision":18446744073709551615,"version":1})");
}

// An absent optional loses its key instead of being written as null, so the text holds just the
// four required keys. The full snapshot sets one optional to 0, which must come back as a present
// zero.
TEST(AfterLoginWorkerSnapshot, AbsentOptionalsAreLeftOutAndReadBackAbsent) {
    AfterLoginWorkerSnapshot snapshot{Phase::waitingForPolicy, true, 9, 2, std::nullopt, std::nullopt};
    EXPECT_EQ(coding::canonicalJSON(snapshot),
              R"({"completedPolicyChecks":2,"desiredEnabled":true,"intentRevision":9,"phase":"waitingForPolicy"})");
    EXPECT_EQ(coding::decode<AfterLoginWorkerSnapshot>(coding::encode(snapshot)), snapshot);

    AfterLoginWorkerSnapshot full{Phase::available, true, largestRevision, largestRevision, 0, largestRevision};
    EXPECT_EQ(coding::decode<AfterLoginWorkerSnapshot>(coding::encode(full)), full);
}

TEST(AfterLoginWorkerSnapshot, PhasesAreTheirExactCaseNames) {
    struct Case {
        const char* phase;
        std::optional<Phase> decoded;
    };
    const Case cases[] = {
        {"stopped", Phase::stopped},
        {"paused", Phase::paused},
        {"starting", Phase::starting},
        {"available", Phase::available},
        {"waitingForPolicy", Phase::waitingForPolicy},
        {"networkUnavailable", Phase::networkUnavailable},
        {"storageFailure", Phase::storageFailure},
        {"Available", std::nullopt},
        {"WAITINGFORPOLICY", std::nullopt},
        {"waitingforpolicy", std::nullopt},
        {"", std::nullopt},
        {"running", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        // The other required keys are present and well formed, so the phase is the one thing that
        // can make a row fail.
        auto snapshot = decoded<AfterLoginWorkerSnapshot>(
            std::string(R"({"phase":")") + c.phase +
            R"(","desiredEnabled":false,"intentRevision":0,"completedPolicyChecks":0})");
        EXPECT_EQ(snapshot ? std::optional(snapshot->phase) : std::nullopt, c.decoded);
        if (c.decoded) {
            // A phase on its own encodes to the bare name, without JSON quotes.
            EXPECT_EQ(coding::encode(*c.decoded), c.phase);
        }
    }
}

// The first four texts each lack one required key. The last two have a value of the wrong type;
// the build number is optional, but as text it fails the whole record instead of reading as
// absent.
TEST(AfterLoginWorkerSnapshot, RequiredKeysAndTypesAreChecked) {
    const std::string cases[] = {
        R"({"desiredEnabled":false,"intentRevision":0,"completedPolicyChecks":0})",
        R"({"phase":"paused","intentRevision":0,"completedPolicyChecks":0})",
        R"({"phase":"paused","desiredEnabled":false,"completedPolicyChecks":0})",
        R"({"phase":"paused","desiredEnabled":false,"intentRevision":0})",
        R"({"phase":"paused","desiredEnabled":false,"intentRevision":0,"completedPolicyChecks":0,"executableBuildNumber":"7"})",
        R"({"phase":3,"desiredEnabled":false,"intentRevision":0,"completedPolicyChecks":0})",
    };
    for (const auto& json : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(decoded<AfterLoginWorkerSnapshot>(json), std::nullopt);
    }
}

TEST(AfterLoginWorkerSnapshot, AnAbsentOptionalDiffersFromZero) {
    AfterLoginWorkerSnapshot absent;
    AfterLoginWorkerSnapshot zero;
    zero.executableBuildNumber = 0;
    EXPECT_NE(absent, zero);
    EXPECT_EQ(absent, AfterLoginWorkerSnapshot{});
}

TEST(AfterLoginNetworking, UnavailableNeverPreparesAListener) {
    auto networking = AfterLoginNetworking::unavailable();
    EXPECT_FALSE(networking.isQualified);
    // The second call shows that the refusal is repeatable and not used up by the first.
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { networking.prepare(); }), GatewayError::closed);
}

}  // namespace
}  // namespace vantely
