/*
 * Checks how observed public endpoints of a NAT are turned into guesses for the next port, and how
 * the profile and the prediction message are written as JSON. The samples are in the order
 * observed: portStride looks for a constant step between them, and predictedPorts continues from
 * the last one. Its list holds the stride steps first, then a window of nearby ports, without
 * duplicates or ports out of range. The JSON tests pin the exact text as well as the values, so a
 * renamed key fails even if encoding and decoding still agree.
 */
#include <gtest/gtest.h>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Transport/TraversalNATProfile.hpp"
#include "VantelyAccessClient/Transport/TraversalPredictionMessage.hpp"

namespace vantely {
namespace {

// All samples share one address, which a stride requires; a test with differing addresses has to
// build its profile by hand.
TraversalNATProfile profile(std::initializer_list<std::uint16_t> ports, const std::string& address = "198.51.100.7") {
    TraversalNATProfile result;
    for (auto port : ports) result.samples.push_back({address, port});
    return result;
}

std::vector<int> ports(const std::vector<TraversalEndpoint>& endpoints) {
    std::vector<int> result;
    for (const auto& endpoint : endpoints) result.push_back(endpoint.port);
    return result;
}

TEST(TraversalNATProfile, StrideIsAConstantSmallDifference) {
    // A stride needs two or more samples on one address, equal non-zero differences and a size of
    // at most 32. So 40000 to 40032 gives 32 and 40000 to 40033 gives none, while a falling
    // sequence gives a negative stride.
    struct Case {
        TraversalNATProfile profile;
        std::optional<int> stride;
    } cases[] = {
        {profile({40000, 40002, 40004}), 2},
        {profile({40000, 39990}), -10},
        {profile({40000, 40000}), std::nullopt},
        {profile({40000, 40010, 40030}), std::nullopt},
        {profile({40000, 40033}), std::nullopt},
        {profile({40000, 40032}), 32},
        {profile({40000}), std::nullopt},
        {{{{"198.51.100.7", 40000}, {"198.51.100.8", 40002}}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.profile.portStride(), c.stride) << coding::canonicalJSON(c.profile);
}

TEST(TraversalNATProfile, PredictionTakesStrideStepsThenTheWindow) {
    auto predicted = profile({40000, 40002, 40004}).predictedPorts();
    // Stride 2 gives 32 steps from 40004, ending at 40004 + 2 * 32 = 40068. The window adds 16
    // ports on either side of 40004, less the 8 even ones above it that the steps already hold: 32
    // + 32 - 8 = 56.
    ASSERT_EQ(predicted.size(), 56u);
    for (const auto& endpoint : predicted) EXPECT_EQ(endpoint.address, "198.51.100.7");
    auto p = ports(predicted);
    EXPECT_EQ(p[0], 40006);
    EXPECT_EQ(p[31], 40068);
    // The window goes outward from 40004 as +1, -1, +2, -2 and so on. 40006 and 40008 are passed
    // over as duplicates, which is why 40003 is followed directly by 40002.
    EXPECT_EQ(std::vector<int>(p.begin() + 32, p.begin() + 40),
              (std::vector<int>{40005, 40003, 40002, 40007, 40001, 40000, 40009, 39999}));
    EXPECT_EQ(std::vector<int>(p.end() - 3, p.end()), (std::vector<int>{40019, 39989, 39988}));

    auto downward = ports(profile({40000, 39990}).predictedPorts());
    // Only 39980, ten below the last sample, is both a stride step and in the window, so 64
    // candidates become 63.
    ASSERT_EQ(downward.size(), 63u);
    EXPECT_EQ(downward[0], 39980);
    EXPECT_EQ(downward[31], 39670);
    EXPECT_EQ(downward[32], 39991);
}

TEST(TraversalNATProfile, PredictionStaysWithinTheUsablePortRange) {
    // The first step, 1030 - 10 = 1020, is already below 1024, so no stride step survives. The
    // window loses its lower side after 1024 and goes on upward alone to 1046.
    EXPECT_EQ(ports(profile({1040, 1030}).predictedPorts()),
              (std::vector<int>{1031, 1029, 1032, 1028, 1033, 1027, 1034, 1026, 1035, 1025, 1036, 1024, 1037, 1038,
                                1039, 1040, 1041, 1042, 1043, 1044, 1045, 1046}));
    auto top = ports(profile({65500, 65530}).predictedPorts());
    // 65530 + 30 is past 65535 and must be dropped, not wrapped round to a low port. What remains
    // is 5 ports above the last sample and 16 below it.
    EXPECT_EQ(top.size(), 21u);
    EXPECT_EQ(*std::max_element(top.begin(), top.end()), 65535);
    // Equal ports show no movement to predict, so nothing is guessed. Ports that move without a
    // constant step still get the 32 window ports.
    EXPECT_TRUE(profile({40000, 40000}).predictedPorts().empty());
    EXPECT_EQ(profile({40000, 40010, 40030}).predictedPorts().size(), 32u);
    TraversalNATProfile twoAddresses{{{"198.51.100.7", 40000}, {"198.51.100.8", 41000}}};
    auto window = twoAddresses.predictedPorts();
    ASSERT_EQ(window.size(), 32u);
    // When the addresses differ, the last sample supplies both the address and the centre of the
    // window.
    EXPECT_EQ(window.front(), (TraversalEndpoint{"198.51.100.8", 41001}));
}

TEST(TraversalNATProfile, Validity) {
    // An empty profile is valid and eight samples are the limit. Private addresses and ports from
    // 1 up are accepted in samples, although predictions start at 1024.
    EXPECT_TRUE(TraversalNATProfile{}.isValid());
    EXPECT_TRUE((TraversalNATProfile{{{"10.0.0.1", 1}, {"203.0.113.9", 65535}}}.isValid()));
    EXPECT_FALSE(profile({1, 2, 3, 4, 5, 6, 7, 8, 9}).isValid());
    EXPECT_TRUE(profile({1, 2, 3, 4, 5, 6, 7, 8}).isValid());
    for (const TraversalEndpoint& bad : std::vector<TraversalEndpoint>{
             {"10.0.0.1", 0}, {"127.0.0.1", 1}, {"169.254.3.4", 1}, {"2001:db8::1", 1}, {"host.example", 1}})
        EXPECT_FALSE(TraversalNATProfile{{bad}}.isValid()) << bad;
}

TEST(TraversalNATProfile, JSONHasTheSamplesKey) {
    auto original = profile({40000, 40002});
    auto text = coding::canonicalJSON(original);
    EXPECT_EQ(text, R"({"samples":[{"address":"198.51.100.7","port":40000},{"address":"198.51.100.7","port":40002}]})");
    EXPECT_EQ(coding::decodeJSON<TraversalNATProfile>(text, 4096), original);
    // The key is required: a profile without samples must carry an empty array, not leave the key
    // out.
    EXPECT_THROW(coding::decodeJSON<TraversalNATProfile>("{}", 4096), coding::DecodingError);
}

TEST(TraversalPredictionMessage, JSONHasFourKeysAndThePhaseByName) {
    auto round = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    TraversalPredictionMessage message{7, round, TraversalPredictionMessage::Phase::answer, {"198.51.100.7", 40006}};
    auto text = coding::canonicalJSON(message);
    EXPECT_EQ(text, R"({"endpoint":{"address":"198.51.100.7","port":40006},"phase":"answer",)"
                    R"("round":"6F9619FF-8B86-D011-B42D-00C04FC964FF","sequence":7})");
    auto decoded = coding::decodeJSON<TraversalPredictionMessage>(text, 4096);
    EXPECT_EQ(decoded.sequence, 7u);
    EXPECT_EQ(decoded.round, round);
    EXPECT_EQ(decoded.phase, TraversalPredictionMessage::Phase::answer);
    EXPECT_EQ(caseNamed<TraversalPredictionMessage::Phase>("offer"), TraversalPredictionMessage::Phase::offer);

    // In turn: no sequence, a round that is no UUID, a phase with the wrong capital, and a
    // sequence given as text. Phase names match by exact case and numbers are not read from
    // strings.
    for (const char* bad :
         {R"({"round":"6F9619FF-8B86-D011-B42D-00C04FC964FF","phase":"answer","endpoint":{"address":"::1","port":1}})",
          R"({"sequence":1,"round":"nope","phase":"answer","endpoint":{"address":"::1","port":1}})",
          R"({"sequence":1,"round":"6F9619FF-8B86-D011-B42D-00C04FC964FF","phase":"Answer","endpoint":{"address":"::1","port":1}})",
          R"({"sequence":"1","round":"6F9619FF-8B86-D011-B42D-00C04FC964FF","phase":"offer","endpoint":{"address":"::1","port":1}})"})
        EXPECT_THROW(coding::decodeJSON<TraversalPredictionMessage>(bad, 4096), coding::DecodingError) << bad;
}

}  // namespace
}  // namespace vantely
