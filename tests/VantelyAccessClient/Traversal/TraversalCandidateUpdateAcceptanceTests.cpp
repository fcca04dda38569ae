/*
 * Drives TraversalCandidateUpdateAcceptance with encoded updates and checks its three outcomes:
 * the decoded update, nullopt for one that is ignored, or an exception. The object remembers the
 * last sequence it took, starting at 0, and that state decides whether the next update counts.
 * Together the tests fix the order of the checks: decoding, then the candidate list, then the
 * sequence, then the NAT profile. The sequence is stored after all of them have passed.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateUpdateAcceptance.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using testing::failureCaseOf;

// Goes through the canonical encoding, so a test that compares the result with the original update
// also checks that its fields survive the round trip.
Bytes payloadOf(const TraversalCandidateUpdate& update) { return bytesOf(coding::canonicalJSON(update)); }

TraversalCandidateUpdate update(std::uint64_t sequence,
                                std::vector<TraversalEndpoint> candidates = {{"198.51.100.7", 40000}},
                                std::optional<TraversalNATProfile> nat = std::nullopt) {
    return TraversalCandidateUpdate{sequence, std::move(candidates), std::move(nat)};
}

const TraversalNATProfile goodProfile{{{"198.51.100.7", 40000}, {"198.51.100.7", 40002}}};
const TraversalNATProfile badProfile{{{"198.51.100.7", 0}}};

// The addresses all differ and are well formed, so the length is the one thing wrong with this
// list.
std::vector<TraversalEndpoint> seventeen() {
    std::vector<TraversalEndpoint> list;
    for (int i = 1; i <= 17; ++i) list.push_back({"198.51.100." + std::to_string(i), 40000});
    return list;
}

TEST(TraversalCandidateUpdateAcceptance, TakesOnlyRisingSequences) {
    TraversalCandidateUpdateAcceptance acceptance;
    EXPECT_EQ(acceptance.accept(payloadOf(update(0)), false), std::nullopt) << "0 is not above the start";
    // Sequences must rise but may skip: 3 directly follows the initial 0. An empty candidate list
    // is valid too.
    EXPECT_EQ(acceptance.accept(payloadOf(update(3, {}, goodProfile)), false), update(3, {}, goodProfile));
    EXPECT_EQ(acceptance.accept(payloadOf(update(3)), false), std::nullopt) << "equal: no effect, no error";
    EXPECT_EQ(acceptance.accept(payloadOf(update(2)), false), std::nullopt) << "older";
    // The ignored 3 and 2 left the stored sequence alone.
    EXPECT_EQ(acceptance.lastSequence(), 3u);
    EXPECT_EQ(acceptance.accept(payloadOf(update(4)), false), update(4));
    EXPECT_EQ(acceptance.lastSequence(), 4u);
}

TEST(TraversalCandidateUpdateAcceptance, RefusesBrokenUpdatesWithoutTakingTheirSequence) {
    struct Case {
        const char* name;
        TraversalCandidateUpdate update;
        bool allowLoopback;
    };
    const Case cases[] = {
        {"17 candidates", update(5, seventeen()), false},
        {"a host name", update(5, {{"host.example", 40000}}), false},
        {"loopback, not allowed", update(5, {{"::1", 40000}}), false},
        {"a NAT profile that is not valid", update(5, {{"198.51.100.7", 40000}}, badProfile), false},
    };
    for (const auto& c : cases) {
        // A new object for each case, since a sequence stored by one case would make the next
        // case's update 5 an old one.
        TraversalCandidateUpdateAcceptance acceptance;
        EXPECT_EQ(failureCaseOf<PairingError>([&] { acceptance.accept(payloadOf(c.update), c.allowLoopback); }),
                  PairingError::invalidProof)
            << c.name;
        // If a refused update had already stored its 5, the corrected one below would count as a
        // repeat and return nullopt.
        EXPECT_EQ(acceptance.lastSequence(), 0u) << c.name;
        // The corrected update under the same sequence is still taken.
        EXPECT_EQ(acceptance.accept(payloadOf(update(5)), false), update(5)) << c.name;
    }
}

TEST(TraversalCandidateUpdateAcceptance, RefusesABadListEvenFromAnOldSequence) {
    TraversalCandidateUpdateAcceptance acceptance;
    // Taking 9 first makes both updates with sequence 1 below old ones.
    ASSERT_TRUE(acceptance.accept(payloadOf(update(9)), false));
    EXPECT_EQ(failureCaseOf<PairingError>([&] { acceptance.accept(payloadOf(update(1, seventeen())), false); }),
              PairingError::invalidProof);
    // The empty list passes its check, then the old sequence ends the call before the profile's
    // port 0 is looked at.
    EXPECT_EQ(acceptance.accept(payloadOf(update(1, {}, badProfile)), false), std::nullopt)
        << "an ignored update's profile is not judged";
}

TEST(TraversalCandidateUpdateAcceptance, AcceptsLoopbackWhenAllowed) {
    TraversalCandidateUpdateAcceptance acceptance;
    // Loopback is allowed per call, not per object; the same address is refused above when the
    // argument is false.
    EXPECT_EQ(acceptance.accept(payloadOf(update(1, {{"::1", 40000}})), true), update(1, {{"::1", 40000}}));
}

TEST(TraversalCandidateUpdateAcceptance, PassesDecodingErrorsOn) {
    // In order: no input, text that is not JSON, a missing sequence, a negative one, and a port
    // above 65535, the largest a 16-bit port can hold. These surface as DecodingError, unlike the
    // PairingError for updates that decode but break a rule.
    const char* payloads[] = {
        "", "not json", R"({"candidates":[]})", R"({"sequence":-1,"candidates":[]})",
        R"({"sequence":1,"candidates":[{"address":"198.51.100.7","port":70000}]})",
    };
    for (const char* payload : payloads) {
        TraversalCandidateUpdateAcceptance acceptance;
        EXPECT_THROW(acceptance.accept(bytesOf(payload), false), coding::DecodingError) << payload;
    }
    TraversalCandidateUpdateAcceptance acceptance;
    // Well-formed JSON with a usable sequence and list; the padding alone takes 8192 bytes, so the
    // whole payload is longer than that.
    std::string oversized = R"({"sequence":1,"candidates":[],"padding":")" + std::string(8192, 'a') + "\"}";
    EXPECT_THROW(acceptance.accept(bytesOf(oversized), false), coding::DecodingError);
}

}  // namespace
}  // namespace vantely
