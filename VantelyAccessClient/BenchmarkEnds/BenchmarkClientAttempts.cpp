/*
 * Builds the diagnostics entry for one TCP dial of a benchmark client. Three entry points cover a
 * local candidate, a mapped candidate and a mapped candidate that failed before a handshake was
 * recorded. They differ in how they settle the address family and the NAT64 flag, then share one
 * helper that fills in the rest.
 */
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientAttempts.hpp"

#include "Platform/Net/AddressRules.hpp"

namespace vantely {

namespace {

NetworkBenchmarkTCPDiagnostics::Attempt benchmarkClientAttempt(std::int64_t candidateIndex, std::int64_t addressFamily,
                                                               std::optional<bool> usesNAT64,
                                                               const BenchmarkHandshakeAttempt& attempt) {
    // Success is derived from `failure` alone; a `networkFailure` without it is copied along but
    // still leaves the attempt marked as succeeded.
    return {.candidateIndex = candidateIndex,
            .addressFamily = addressFamily,
            .usesNAT64 = usesNAT64,
            .elapsedMilliseconds = attempt.elapsedMilliseconds,
            .succeeded = !attempt.failure,
            .failure = attempt.failure,
            .networkFailure = attempt.networkFailure};
}

}  // namespace

NetworkBenchmarkTCPDiagnostics::Attempt localTCPAttempt(std::int64_t candidateIndex, std::string_view address,
                                                        const BenchmarkHandshakeAttempt& attempt) {
    const std::optional<Bytes> bytes = numericAddressBytes(address);
    // A host name yields no bytes and so counts as 6 here, unlike a mapped candidate, whose
    // fallback is 4.
    const std::int64_t family = bytes && bytes->size() == 4 ? 4 : 6;
    return benchmarkClientAttempt(candidateIndex, family, std::nullopt, attempt);
}

NetworkBenchmarkTCPDiagnostics::Attempt mappedTCPAttempt(std::int64_t candidateIndex,
                                                         const DirectRouteCandidate& candidate, bool usesNAT64,
                                                         const BenchmarkHandshakeAttempt& attempt) {
    // NAT64 overrides the candidate's own family, because the dial then goes over IPv6: an IPv4
    // candidate is recorded as 6 with the flag true, and as 4 with it false.
    const std::int64_t family = usesNAT64 ? 6 : candidate.addressFamily().value_or(4);
    return benchmarkClientAttempt(candidateIndex, family, usesNAT64, attempt);
}

NetworkBenchmarkTCPDiagnostics::Attempt mappedTCPUnrecordedAttempt(std::int64_t candidateIndex,
                                                                   const DirectRouteCandidate& candidate,
                                                                   double elapsedMilliseconds,
                                                                   const std::exception_ptr& error) {
    // Stands in for the handshake record that was never made, so the shared helper can be used;
    // `networkFailure` stays empty because no connection reported one.
    const BenchmarkHandshakeAttempt ended{.failure = NetworkBenchmarkFailureInfo::classifying(error),
                                          .elapsedMilliseconds = elapsedMilliseconds};
    // The NAT64 flag is left absent rather than false, as whether it would have been used is not
    // known at this point.
    return benchmarkClientAttempt(candidateIndex, candidate.addressFamily().value_or(4), std::nullopt, ended);
}

}  // namespace vantely
