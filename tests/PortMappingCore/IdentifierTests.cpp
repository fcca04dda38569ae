/*
 * Checks the small identifying values: generations, mapping identifiers, router products and
 * transport protocols. For each it covers what applies of ordering, printed text, equality and
 * JSON form. The JSON tests pair accepted input with input of the wrong type or range, which must
 * raise a DecodingError and not be converted.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <unordered_set>

#include "Platform/Coding/Codec.hpp"
#include "PortMappingCore/MappingID.hpp"
#include "PortMappingCore/NetworkGeneration.hpp"
#include "PortMappingCore/RouterProduct.hpp"
#include "PortMappingCore/TransportProtocol.hpp"

#include "tests/PortMappingCore/AddressTesting.hpp"

namespace vantely {
namespace {

// 2^64 - 1, or 18446744073709551615, which the JSON tests below write out in digits.
constexpr auto largest = std::numeric_limits<std::uint64_t>::max();

TEST(NetworkGeneration, CountsUpAndStaysAtTheLargest) {
    auto two = NetworkGeneration(0).next().next();
    EXPECT_EQ(two.value, 2u);
    EXPECT_EQ(two, NetworkGeneration(2));
    EXPECT_GT(two, NetworkGeneration(1));
    EXPECT_GE(two, NetworkGeneration(2));
    EXPECT_LT(NetworkGeneration(1), two);
    EXPECT_LE(NetworkGeneration(1), two);
    // One below the limit still advances, and at the limit next() returns the same value. Wrapping
    // to 0 would make a newer generation compare as older than those before it.
    EXPECT_EQ(NetworkGeneration(largest - 1).next(), NetworkGeneration(largest));
    EXPECT_EQ(NetworkGeneration(largest).next(), NetworkGeneration(largest));
    EXPECT_EQ(std::hash<NetworkGeneration>{}(two), std::hash<NetworkGeneration>{}(NetworkGeneration(2)));
}

TEST(NetworkGeneration, CodesAsABareUnsignedNumber) {
    EXPECT_EQ(coding::canonicalJSON(NetworkGeneration(5)), "5");
    EXPECT_EQ(coding::decodeJSON<NetworkGeneration>("5", 64), NetworkGeneration(5));
    // A double has 53 bits of precision and could not hold this number exactly, so decoding must
    // stay in integers throughout.
    EXPECT_EQ(coding::decodeJSON<NetworkGeneration>("18446744073709551615", 64), NetworkGeneration(largest));
    // Covers a string, a negative, a fraction, an object, null and an array: the coded form is a
    // bare number with no wrapper.
    for (const char* bad : {"\"5\"", "-1", "2.5", "{\"value\":5}", "null", "[5]"})
        EXPECT_THROW(coding::decodeJSON<NetworkGeneration>(bad, 64), coding::DecodingError) << bad;
}

TEST(MappingID, PrintsAndCodesItsRawValue) {
    EXPECT_EQ(MappingID(0).description(), "mapping-0");
    EXPECT_EQ(MappingID(42).description(), "mapping-42");
    EXPECT_EQ(MappingID(largest).description(), "mapping-18446744073709551615");
    std::ostringstream printed;
    printed << MappingID(7);
    EXPECT_EQ(printed.str(), "mapping-7");
    EXPECT_EQ(coding::canonicalJSON(MappingID(largest)), "18446744073709551615");
    EXPECT_EQ(coding::decodeJSON<MappingID>("42", 64), MappingID(42));
    // The last entry is one more than the largest 64-bit value and must be refused, not wrapped to
    // 0 or clamped.
    for (const char* bad : {"\"42\"", "-1", "4.2", "18446744073709551616"})
        EXPECT_THROW(coding::decodeJSON<MappingID>(bad, 64), coding::DecodingError) << bad;
    std::unordered_set<MappingID> ids{MappingID(1), MappingID(1), MappingID(2)};
    EXPECT_EQ(ids.size(), 2u);
}

TEST(RouterProduct, JoinsTheFieldsThatAreNotEmpty) {
    // With the middle field empty the result is "Acme R2" with a single space, so separators go
    // between non-empty fields only.
    const std::pair<RouterProduct, const char*> cases[] = {
        {{"", "", ""}, ""},
        {{"", "X1", ""}, "X1"},
        {{"Acme", "", "R2"}, "Acme R2"},
        {{"Acme", "Router", "R2"}, "Acme Router R2"},
        {{"", "", "R2"}, "R2"},
    };
    for (const auto& [product, text] : cases) EXPECT_EQ(product.description(), text);
    // Both print as "Acme R2", yet they differ, because equality compares the fields and not the
    // description.
    EXPECT_NE((RouterProduct{"Acme", "", "R2"}), (RouterProduct{"Acme", "R2", ""}));
}

TEST(TransportProtocol, IsValuedByTheIANANumber) {
    EXPECT_EQ(rawValue(TransportProtocol::tcp), 6);
    EXPECT_EQ(rawValue(TransportProtocol::udp), 17);
    EXPECT_EQ(allTransportProtocols, (std::array{TransportProtocol::tcp, TransportProtocol::udp}));
    // The counter is an int because a std::uint8_t could never reach 256: it would wrap from 255
    // to 0 and the loop would not end. The loop covers all byte values, so no number besides 6 and
    // 17 can gain a meaning unnoticed.
    for (int number = 0; number < 256; ++number) {
        auto transport = transportProtocol(static_cast<std::uint8_t>(number));
        if (number == 6)
            EXPECT_EQ(transport, TransportProtocol::tcp);
        else if (number == 17)
            EXPECT_EQ(transport, TransportProtocol::udp);
        else
            EXPECT_FALSE(transport) << number;
    }
    std::ostringstream printed;
    printed << TransportProtocol::tcp << ' ' << TransportProtocol::udp;
    EXPECT_EQ(printed.str(), "tcp udp");
}

TEST(JSONForm, AddressesAreTextAndTransportsTheirNumber) {
    using testing::parsedAddress;
    // A mapped IPv4 address is written in its dotted form, and IPv6 text comes out in lower case
    // with zeros compressed, so one address has one JSON text whatever its input spelling.
    EXPECT_EQ(coding::canonicalJSON(parsedAddress("::ffff:192.168.1.1")), "\"192.168.1.1\"");
    EXPECT_EQ(coding::canonicalJSON(parsedAddress("FE80:0::1")), "\"fe80::1\"");
    EXPECT_EQ(coding::decodeJSON<InternetAddress>("\"2001:db8::1\"", 64), parsedAddress("2001:db8::1"));
    EXPECT_EQ(coding::canonicalJSON(TransportProtocol::udp), "17");
    EXPECT_EQ(coding::decodeJSON<TransportProtocol>("6", 64), TransportProtocol::tcp);
    // ofAddress selects the type to decode, since the target is a template argument and cannot be
    // stored in the row.
    struct Refusal {
        const char* json;
        bool ofAddress;
        const char* message;
    };
    const Refusal refusals[] = {
        {"\"192.168.1.1 \"", true, "not an address"},
        {"\"fe80::1%en0\"", true, "not an address"},
        {"4", false, "unknown protocol 4"},
        {"0", false, "unknown protocol 0"},
    };
    for (const auto& refusal : refusals) {
        try {
            if (refusal.ofAddress)
                coding::decodeJSON<InternetAddress>(refusal.json, 64);
            else
                coding::decodeJSON<TransportProtocol>(refusal.json, 64);
            ADD_FAILURE() << refusal.json;
        } catch (const coding::DecodingError& error) {
            EXPECT_EQ(error.kind(), coding::DecodingErrorKind::dataCorrupted) << refusal.json;
            // The value stands at the top level here, so the message has no field name in front of
            // it.
            EXPECT_STREQ(error.what(), refusal.message);
        }
    }
    EXPECT_THROW(coding::decodeJSON<InternetAddress>("17", 64), coding::DecodingError);
    EXPECT_THROW(coding::decodeJSON<TransportProtocol>("\"tcp\"", 64), coding::DecodingError);
    // 262 is 256 + 6, so cutting it down to 8 bits would give 6 and pass as tcp; the range must be
    // checked before narrowing.
    EXPECT_THROW(coding::decodeJSON<TransportProtocol>("262", 64), coding::DecodingError);
}

}  // namespace
}  // namespace vantely
