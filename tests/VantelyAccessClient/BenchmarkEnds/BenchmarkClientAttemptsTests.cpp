// What one handshake attempt records for the two direct TCP paths: the
// address family by candidate kind, NAT64 and success.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientAttempts.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

// Both the failure and the 12.5 ms must turn up unchanged in the attempt made from this.
const BenchmarkHandshakeAttempt benchmarkClientAttemptsFailed{
    .failure = NetworkBenchmarkFailureInfo::classifying(peerTLSClosed()), .elapsedMilliseconds = 12.5};

struct BenchmarkClientLocalFamilyCase {
    std::string address;
    std::int64_t family;
};

TEST(BenchmarkClientAttemptsTest, ALocalCandidatesFamilyIsFourOnlyForANumericIPv4Address) {
    // Anything that does not parse as plain IPv4 counts as 6. That includes the host name and the
    // IPv4-mapped address, whose text is IPv6 even though it ends in an IPv4 address.
    const BenchmarkClientLocalFamilyCase cases[] = {
        {"192.168.1.20", 4}, {"fd00::20", 6}, {"host.local", 6}, {"::ffff:192.168.1.20", 6}};
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto attempt =
            localTCPAttempt(static_cast<std::int64_t>(index), cases[index].address, benchmarkClientAttemptsFailed);
        EXPECT_EQ(attempt.addressFamily, cases[index].family) << cases[index].address;
        EXPECT_EQ(attempt.candidateIndex, static_cast<std::int64_t>(index));
        // Empty rather than false: NAT64 is recorded for mapped candidates only.
        EXPECT_EQ(attempt.usesNAT64, std::nullopt);
        EXPECT_FALSE(attempt.succeeded);
        EXPECT_EQ(attempt.failure, benchmarkClientAttemptsFailed.failure);
        EXPECT_EQ(attempt.elapsedMilliseconds, 12.5);
    }
}

struct BenchmarkClientMappedFamilyCase {
    std::string address;
    bool usesNAT64;
    std::int64_t family;
};

TEST(BenchmarkClientAttemptsTest, AMappedCandidatesFamilyFollowsNAT64ThenItsAddress) {
    const BenchmarkClientMappedFamilyCase cases[] = {
        {"203.0.113.7", false, 4}, {"2001:db8::7", false, 6}, {"203.0.113.7", true, 6}, {"router.example", false, 4}};
    for (const auto& row : cases) {
        // An attempt without a failure is what counts as a success; no separate flag is passed in.
        const auto attempt = mappedTCPAttempt(3, {row.address, 50000}, row.usesNAT64, {.elapsedMilliseconds = 3});
        EXPECT_EQ(attempt.addressFamily, row.family) << row.address << " " << row.usesNAT64;
        EXPECT_EQ(attempt.usesNAT64, row.usesNAT64);
        EXPECT_EQ(attempt.candidateIndex, 3);
        EXPECT_TRUE(attempt.succeeded);
        EXPECT_EQ(attempt.failure, std::nullopt);
        EXPECT_EQ(attempt.networkFailure, std::nullopt);
    }
}

}  // namespace
}  // namespace vantely
