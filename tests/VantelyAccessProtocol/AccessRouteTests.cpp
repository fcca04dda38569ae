/*
 * Checks access routes and direct route candidates against literal inputs and expected results.
 * The route tests build values through two small helpers and check the shard number, equality, set
 * membership and JSON in both directions. The candidate tests build theirs through at() and follow
 * an address from text to family and bytes, then to the public address decision, and last to
 * comparison and JSON. The tests share constant identifiers but no changing state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"

namespace vantely {
namespace {

// The parse result is dereferenced without a check, so the text must be a well-formed UUID.
UUID id(std::string_view text) { return *UUID::parse(text); }

const UUID zero = id("00000000-0000-0000-0000-000000000000");
const UUID one = id("00000000-0000-0000-0000-000000000001");
// Contains hex letters, unlike the digit-only identifiers around it, so a change of letter case
// shows up in hashes and JSON.
const UUID mixed = id("6f9619ff-8b86-d011-b42d-00c04fc964ff");
const UUID two = id("00000000-0000-0000-0000-000000000002");

// Both parameters have the same type, so swapped arguments still compile. The order is group, then
// host.
AccessRoute paired(const UUID& group, const UUID& host) { return {AccessRoute::Paired{group, host}}; }
AccessRoute temporary(const UUID& invitation, const UUID& host) { return {AccessRoute::Temporary{invitation, host}}; }

TEST(AccessRoute, ShardIndexFollowsFNV1aOfTheRouteText) {
    // The route text of paired(zero, one). The hash ends in 0x29, which is 41, and 41 mod 4 is 1,
    // the shard in the first row below.
    EXPECT_EQ(fnv1a32("paired/00000000-0000-0000-0000-000000000000/00000000-0000-0000-0000-000000000001"), 0x1CC72129u);
    // Expected values computed independently (Python) from the upper-case route texts.
    struct Case {
        AccessRoute route;
        // The remainder of the hash by 4. For example, 0x17CD1D6E ends in E, and 14 mod 4 is 2,
        // while 0x475E3CCB ends in B, and 11 mod 4 is 3.
        int shard;
    } cases[] = {
        {paired(zero, one), 1},
        {temporary(zero, one), 1},
        {paired(mixed, two), 0},                                       // 0xDEC3D5D0
        {temporary(mixed, two), 0},                                    // 0x3ADC558C
        {paired(id("00000000-0000-0000-0000-000000000003"), one), 2},  // 0x17CD1D6E
        {paired(id("00000000-0000-0000-0000-00000000000B"), one), 3},  // 0x475E3CCB
    };
    for (const auto& c : cases) EXPECT_EQ(c.route.shardIndex(), c.shard) << coding::encode(c.route).dump();
}

TEST(AccessRoute, EqualityHashingAndHostIdentifier) {
    EXPECT_EQ(paired(zero, one), paired(zero, one));
    EXPECT_NE(paired(zero, one), temporary(zero, one));
    // Swapping the two identifiers gives a different route, so their positions count.
    EXPECT_NE(paired(zero, one), paired(one, zero));
    EXPECT_EQ(temporary(mixed, two).hostID(), two);
    // The two equal paired routes collapse into one entry, which needs equal routes to have equal
    // hashes. The temporary route stays apart although its identifiers are the same.
    std::unordered_set<AccessRoute> routes{paired(zero, one), paired(zero, one), temporary(zero, one)};
    EXPECT_EQ(routes.size(), 2u);
}

TEST(AccessRoute, JSONIsOneKeyObjectWithUpperCaseIdentifiers) {
    // Keys come out sorted, so hostID stands before invitationID, and the identifier parsed from
    // lower case is written in upper case.
    EXPECT_EQ(coding::canonicalJSON(temporary(mixed, two)),
              R"({"temporary":{"hostID":"00000000-0000-0000-0000-000000000002",)"
              R"("invitationID":"6F9619FF-8B86-D011-B42D-00C04FC964FF"}})");
    // Lower-case identifiers and unsorted keys show that decoding depends on neither letter case
    // nor key order.
    const std::string pairedCase = R"("paired":{"groupID":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
                                   R"("hostID":"00000000-0000-0000-0000-000000000002"})";
    const std::string temporaryCase = R"("temporary":{"invitationID":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
                                      R"("hostID":"00000000-0000-0000-0000-000000000002"})";
    EXPECT_EQ(coding::decodeJSON<AccessRoute>(R"({"note":1,)" + pairedCase + "}", 4096), paired(mixed, two));
    // Exactly one known route key must be present: these hold none, an unknown one alone, and
    // both. An unknown key beside a known one is ignored, as the case above shows.
    for (const std::string& text :
         {std::string("{}"), std::string(R"({"note":{}})"), "{" + pairedCase + "," + temporaryCase + "}"}) {
        // The message is compared as well as the type, hence a catch block. ADD_FAILURE does not
        // throw, so the loop goes on to the next text.
        try {
            coding::decodeJSON<AccessRoute>(text, 4096);
            ADD_FAILURE() << text;
        } catch (const coding::DecodingError& error) {
            EXPECT_STREQ(error.what(), coding::oneKeyFailureText);
        }
    }
}

// The default port is the lowest one that the public address cases below accept.
DirectRouteCandidate at(std::string address, std::uint16_t port = 49152) { return {std::move(address), port}; }

TEST(DirectRouteCandidate, AddressParsing) {
    struct Case {
        const char* text;
        // No value means that the text is not accepted as an address. A "::" may stand for a
        // single zero group, as in 1:2:3:4:5:6:7::, but not for none after eight groups. A group
        // of five digits is refused even when its leading digits are zeros.
        std::optional<int> family;
    } cases[] = {
        {"192.168.1.1", 4},
        {"0.0.0.0", 4},
        {"255.255.255.255", 4},
        {"01.2.3.4", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"1..2.3", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {"0x1.2.3.4", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"::", 6},
        {"1:2:3:4:5:6:7::", 6},
        {"::1", 6},
        {"2001:DB8::1", 6},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 6},
        {"1:2:3:4:5:6:7:8::", std::nullopt},
        {"1::2::3", std::nullopt},
        {":1:2:3:4:5:6:7", std::nullopt},
        {"1:::2", std::nullopt},
        {"1:2:3:4:5:6:7", std::nullopt},
        {"1:2:3:4:5:6:7:8:9", std::nullopt},
        {"12345::1", std::nullopt},
        {"::ffff:192.0.2.1", std::nullopt},
        {"fe80::1%en0", std::nullopt},
        {"[::1]", std::nullopt},
        {"2001:db8::/32", std::nullopt},
        {"0000:0000:0000:0000:0000:0000:0000:00001", std::nullopt},
        {"", std::nullopt},
    };
    // The quotes make a leading space or the empty text visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(at(c.text).addressFamily(), c.family) << '"' << c.text << '"';
    EXPECT_EQ(at("::").parseAddressBytes(), Bytes(16, 0));
    // Seven written groups give 14 bytes, two per group with the high byte first, and "::" fills
    // the last two with zeros.
    EXPECT_EQ(at("1:2:3:4:5:6:7::").parseAddressBytes(), (Bytes{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}));
    EXPECT_EQ(at("198.51.100.7").parseAddressBytes(), (Bytes{198, 51, 100, 7}));
}

TEST(DirectRouteCandidate, PublicAddressRules) {
    struct Case {
        const char* address;
        std::uint16_t port;
        bool eligible;
    } cases[] = {
        {"198.20.0.1", 49151, false},
        {"198.20.0.1", 49152, true},
        {"192.168.1.1", 60000, false},
        {"0.0.0.0", 60000, false},
        {"10.1.2.3", 60000, false},
        {"127.0.0.1", 60000, false},
        {"223.255.255.255", 60000, true},
        {"224.0.0.1", 60000, false},
        {"255.255.255.255", 60000, false},
        {"100.63.255.255", 60000, true},
        {"100.64.0.1", 60000, false},
        {"100.127.255.255", 60000, false},
        {"100.128.0.1", 60000, true},
        {"169.254.1.1", 60000, false},
        {"172.15.0.1", 60000, true},
        {"172.16.0.1", 60000, false},
        {"172.31.255.255", 60000, false},
        {"172.32.0.1", 60000, true},
        {"192.0.0.9", 60000, false},
        {"192.0.1.1", 60000, true},
        {"192.0.2.1", 60000, false},
        {"192.0.3.1", 60000, true},
        {"192.88.99.1", 60000, false},
        {"198.18.0.1", 60000, false},
        {"198.19.255.255", 60000, false},
        {"198.51.100.1", 60000, false},
        {"203.0.113.1", 60000, false},
        {"203.0.114.1", 60000, true},
        {"8.8.8.8", 65535, true},
        {"::", 60000, false},
        {"::1", 60000, false},
        {"2001:db8::1", 60000, false},
        {"2001:db9::1", 60000, true},
        {"2001:1ff::1", 60000, false},
        {"2001:200::1", 60000, true},
        {"2002::1", 60000, false},
        {"3fff:fff::1", 60000, false},
        {"3fff:1000::1", 60000, true},
        {"4000::1", 60000, false},
        {"fd00::1", 60000, false},
        {"fe80::1", 60000, false},
        {"2600::1", 49151, false},
        {"2600::1", 49152, true},
        {"01.2.3.4", 60000, false},
        {"::ffff:1.2.3.4", 60000, false},
    };
    for (const auto& c : cases) EXPECT_EQ(at(c.address, c.port).isPublic(), c.eligible) << c.address << " " << c.port;
}

TEST(DirectRouteCandidate, SameAddressComparesBytesWhileEqualityComparesText) {
    EXPECT_TRUE(at("2001:DB8::1").sameAddress("2001:db8:0:0:0:0:0:1"));
    // Text that does not parse matches nothing, not even the identical text.
    EXPECT_FALSE(at("::ffff:1.2.3.4").sameAddress("::ffff:1.2.3.4"));
    EXPECT_FALSE(at("1.2.3.4").sameAddress("::ffff:1.2.3.4"));
    EXPECT_TRUE(at("::1").sameAddress("0:0:0:0:0:0:0:1"));
    EXPECT_NE(at("::1"), at("0:0:0:0:0:0:0:1"));
    EXPECT_NE(at("::1", 50000), at("::1", 50001));
    // The set follows text equality, so two spellings of one address stay separate entries. Use
    // sameAddress to find such duplicates.
    std::unordered_set<DirectRouteCandidate> candidates{at("::1"), at("::1"), at("0:0:0:0:0:0:0:1")};
    EXPECT_EQ(candidates.size(), 2u);
}

TEST(DirectRouteCandidate, JSONRefusesPortsOutOfRangeButNotOddAddresses) {
    EXPECT_EQ(coding::decodeJSON<DirectRouteCandidate>(R"({"address":"not an address","port":0})", 4096),
              at("not an address", 0));
    // A cast to 16 bits would turn 65536 into 0 and -1 into 65535, so the range has to be checked
    // before narrowing. The other texts have a fractional port, a numeric address and no address.
    for (const char* text :
         {R"({"address":"1.2.3.4","port":65536})", R"({"address":"1.2.3.4","port":-1})",
          R"({"address":"1.2.3.4","port":1.5})", R"({"address":7,"port":50000})", R"({"port":50000})"})
        EXPECT_THROW(coding::decodeJSON<DirectRouteCandidate>(text, 4096), coding::DecodingError) << text;
}

}  // namespace
}  // namespace vantely
