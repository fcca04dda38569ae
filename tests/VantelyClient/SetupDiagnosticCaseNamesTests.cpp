/*
 * Checks the mapping between the diagnostic's enumeration cases and their text in both directions.
 * The first test collects the names of each enumeration and compares them with lists written out
 * by hand. The second walks the cases themselves, turns each into text and reads it back, then
 * tries altered spellings that must not be read. A case that is added, renamed or moved fails the
 * first test until its list is updated, while the second picks up new cases by itself. A new
 * enumeration needs an entry in both tests.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "VantelyClient/RemoteConnectionSetupDiagnostic.hpp"

// The case names are the record's JSON text, so they are pinned here in
// order, and reading them back is exact.

namespace vantely {
namespace {

using Diagnostic = RemoteConnectionSetupDiagnostic;

// Copies the names into owning strings, so they compare directly with the literal lists and a
// mismatch prints as text.
template <NamedEnum E>
std::vector<std::string> setupDiagnosticCaseNames() {
    std::vector<std::string> names;
    for (auto name : enumCaseNames(E{})) names.emplace_back(name);
    return names;
}

// Holds names that are already collected, which lets enumerations of different types share one
// table.
struct SetupDiagnosticNamesRow {
    const char* enumeration;
    std::vector<std::string> actual;
    std::vector<std::string> expected;
};

TEST(SetupDiagnosticCaseNames, EveryEnumerationHasItsCaseNamesInOrder) {
    // Vectors compare element by element, so two swapped names fail just as a missing one does.
    // The lists are independent of each other: "cancelled" stands in both Outcome and RouteEnd,
    // and "other" in both Failure and NetworkRoute.
    const SetupDiagnosticNamesRow rows[] = {
        {"Stage",
         setupDiagnosticCaseNames<Diagnostic::Stage>(),
         {"rendezvousRequest", "peerConnection", "relayTunnel", "relayControl", "temporarySession", "traversal",
          "routeAttempt"}},
        {"Outcome",
         setupDiagnosticCaseNames<Diagnostic::Outcome>(),
         {"started", "succeeded", "failed", "cancelled", "changed"}},
        {"Failure",
         setupDiagnosticCaseNames<Diagnostic::Failure>(),
         {"unavailable", "unauthorized", "invalidProof", "invalidLink", "conflict", "capacity", "expired", "denied",
          "corruptState", "closed", "timedOut", "nativeUnavailable", "invalidFrame", "transport", "decoding",
          "other"}},
        {"SystemDomain",
         setupDiagnosticCaseNames<Diagnostic::SystemDomain>(),
         {"url", "posix", "tls", "dns", "security", "cocoa"}},
        {"NetworkRoute",
         setupDiagnosticCaseNames<Diagnostic::NetworkRoute>(),
         {"physical", "vpn", "other", "loopback", "unknown"}},
        {"Transport", setupDiagnosticCaseNames<Diagnostic::Transport>(), {"localTCP", "mappedTCP", "adaptive"}},
        {"RouteEnd",
         setupDiagnosticCaseNames<Diagnostic::RouteEnd>(),
         {"selected", "superseded", "cancelled", "timedOut", "failed"}},
        {"Discovery",
         setupDiagnosticCaseNames<Diagnostic::Discovery>(),
         {"resolved", "noCandidates", "sourceMismatch", "rendezvousFailure", "unexpectedResponse", "invalidSignature",
          "wrongRoute", "wrongIdentity", "expiredPresence", "excessiveLifetime", "staleHeartbeat", "futureHeartbeat",
          "invalidHeartbeat", "invalidCandidates", "allocationMismatch", "noOffer"}},
        {"Counter",
         setupDiagnosticCaseNames<Diagnostic::Counter>(),
         {"localCandidates",
          "remoteCandidates",
          "reflexiveCandidates",
          "mappedCandidates",
          "checksSent",
          "checksAnswered",
          "directPacketsSent",
          "directPacketsReceived",
          "relayPacketsSent",
          "pathChanges",
          "roundTripMicroseconds",
          "nat64Packets",
          "directUsesNAT64",
          "directNetworkFamily",
          "datagramSendFailures",
          "datagramSendWouldBlock",
          "datagramNetworkUnavailable",
          "datagramReceiveQueueDrops",
          "packetQueueDrops",
          "sendWindowBytes",
          "outstandingBytes",
          "peakOutstandingBytes",
          "peakReceiveBytes",
          "deliveryBytesPerSecond",
          "minimumReceiptMicroseconds",
          "maximumReceiptMicroseconds",
          "advertisedCandidates",
          "eligibleCandidates",
          "advertisedIPv4Candidates",
          "advertisedIPv6Candidates",
          "sourceMismatchCandidates"}},
    };
    // The enumeration's name is added to the message because the two lists alone don't say which
    // row failed.
    for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.enumeration;
}

// Turns "timedOut" into "TimedOut". The text must not be empty, since front() has no meaning on an
// empty string.
std::string setupDiagnosticWithFirstLetterFlipped(std::string text) {
    // The character functions accept only values that fit an unsigned char, or EOF, so a plain
    // char that may be negative is converted first.
    const auto first = static_cast<unsigned char>(text.front());
    text.front() = static_cast<char>(std::islower(first) ? std::toupper(first) : std::tolower(first));
    return text;
}

// Turns "url" into "URL" and works on its own copy, so the caller's name stays as it was.
std::string setupDiagnosticUpperCased(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

/// Every case reads from its own name, and from no variant of that name in
/// another letter case.
template <NamedEnum E>
void expectSetupDiagnosticNamesReadExactly(const char* enumeration) {
    // For "posix" the variants are "Posix" and "POSIX", and neither may be read as a case. This
    // relies on each name holding a lower-case letter and on no two names of one enumeration
    // differing in letter case alone. Otherwise a variant would itself be a real name and the
    // check would fail.
    for (auto value : allCases<E>()) {
        const std::string name(caseName(value));
        // The result is compared as an optional, so a name that can't be read shows up as a failed
        // expectation and nothing empty is dereferenced.
        EXPECT_EQ(caseNamed<E>(name), value) << enumeration << ' ' << name;
        for (const auto& variant : {setupDiagnosticWithFirstLetterFlipped(name), setupDiagnosticUpperCased(name)})
            EXPECT_EQ(caseNamed<E>(variant), std::nullopt) << enumeration << ' ' << variant;
    }
}

TEST(SetupDiagnosticCaseNames, RawValuesReadOnlyInTheirOwnLetterCase) {
    // The text argument repeats the type's name only so that a failure message can show it.
    expectSetupDiagnosticNamesReadExactly<Diagnostic::Stage>("Stage");
    expectSetupDiagnosticNamesReadExactly<Diagnostic::Outcome>("Outcome");
    expectSetupDiagnosticNamesReadExactly<Diagnostic::Failure>("Failure");
    expectSetupDiagnosticNamesReadExactly<Diagnostic::SystemDomain>("SystemDomain");
    expectSetupDiagnosticNamesReadExactly<Diagnostic::NetworkRoute>("NetworkRoute");
    expectSetupDiagnosticNamesReadExactly<Diagnostic::Transport>("Transport");
    expectSetupDiagnosticNamesReadExactly<Diagnostic::RouteEnd>("RouteEnd");
    expectSetupDiagnosticNamesReadExactly<Diagnostic::Discovery>("Discovery");
    expectSetupDiagnosticNamesReadExactly<Diagnostic::Counter>("Counter");
}

}  // namespace
}  // namespace vantely
