/*
 * Checks the AAAA query and answer code and the NAT64 prefix code that relies on it. One table of
 * examples serves both directions: addresses are synthesized from prefixes, and the prefixes are
 * then recovered from synthesized addresses. The message tests work on bytes written out in hex,
 * while the discovery tests send real queries to a port on 127.0.0.1.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "Platform/Net/DNSMessage.hpp"
#include "Platform/Net/NAT64Prefix.hpp"
#include "tests/netlab/DNS64Stub.hpp"

namespace vantely::net {
namespace {

dns::IPv6Address ipv6(const char* text) {
    dns::IPv6Address address{};
    // A bad literal fails the test but still returns an address, so the caller's own comparison
    // runs as well.
    EXPECT_EQ(inet_pton(AF_INET6, text, address.data()), 1) << text;
    return address;
}

NAT64Prefix prefix(const char* text, int length) { return {ipv6(text), length}; }

Bytes hex(std::string_view text) {
    Bytes bytes;
    // Takes two digits per byte; an odd last digit is dropped, so "123" gives only 0x12.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// RFC 6052 section 2.4: 192.0.2.33 under each prefix length.
struct SynthesisCase {
    const char* prefix;
    int length;
    const char* address;
};
const SynthesisCase rfc6052Examples[] = {
    {"2001:db8::", 32, "2001:db8:c000:221::"},
    {"2001:db8:100::", 40, "2001:db8:1c0:2:21::"},
    {"2001:db8:122::", 48, "2001:db8:122:c000:2:2100::"},
    {"2001:db8:122:300::", 56, "2001:db8:122:3c0:0:221::"},
    {"2001:db8:122:344::", 64, "2001:db8:122:344:c0:2:2100:0"},
    {"2001:db8:122:344::", 96, "2001:db8:122:344::192.0.2.33"},
    {"64:ff9b::", 96, "64:ff9b::192.0.2.33"},
};

TEST(NAT64Prefix, SynthesisFollowsTheAddressFormatOfEveryPrefixLength) {
    for (const auto& c : rfc6052Examples)
        EXPECT_EQ(synthesizeNAT64Address(prefix(c.prefix, c.length), {192, 0, 2, 33}), ipv6(c.address)) << c.address;
}

TEST(NAT64Prefix, ThePrefixIsFoundWhereverTheWellKnownAddressSits) {
    for (const auto& c : rfc6052Examples) {
        auto wellKnown = synthesizeNAT64Address(prefix(c.prefix, c.length), {192, 0, 0, 171});
        auto found = nat64PrefixesFromAnswers({wellKnown});
        // The search is not told the length, so exactly one result also shows that no other length
        // matched the same address.
        ASSERT_EQ(found.size(), 1u) << c.address;
        EXPECT_EQ(found[0], prefix(c.prefix, c.length)) << c.address;
    }
    // Both well-known addresses under one prefix give it once; unrelated answers give none.
    auto first = synthesizeNAT64Address(prefix("64:ff9b::", 96), {192, 0, 0, 170});
    auto second = synthesizeNAT64Address(prefix("64:ff9b::", 96), {192, 0, 0, 171});
    EXPECT_EQ(nat64PrefixesFromAnswers({first, second}).size(), 1u);
    EXPECT_TRUE(nat64PrefixesFromAnswers({ipv6("2001:db8::1"), ipv6("64:ff9b::c000:2ac")}).empty());
}

TEST(DNSMessage, QueryHasOneRecursiveAAAAQuestion) {
    // The bytes are the id 1234, flags 0100 (recursion desired), one question and three zero
    // counts, then the labels of 8 and 4 characters, a zero end, type 001c (AAAA) and class 0001.
    EXPECT_EQ(dns::aaaaQuery(0x1234, "ipv4only.arpa"),
              hex("12340100000100000000000008697076346f6e6c79046172706100001c0001"));
    // Labels may not be empty and hold at most 63 characters, so 64 is the first length refused.
    for (const std::string& bad : {std::string(), std::string("a..b"), std::string(".a"), std::string(64, 'x')})
        EXPECT_FALSE(dns::aaaaQuery(1, bad)) << bad;
}

TEST(DNSMessage, AnswersAreReadThroughCompressionAndRefusedWhenMalformed) {
    // Response to the query above: two AAAA records, the second name a pointer.
    auto response = hex(
        "12348180000100020000000008697076346f6e6c79046172706100001c0001"
        "c00c001c00010000003c0010" "0064ff9b0000000000000000c00000aa"
        "c00c001c00010000003c0010" "0064ff9b0000000000000000c00000ab");
    // The name is matched without regard to case. Each c00c points to offset 12, where the
    // question's name starts after the header.
    auto answers = dns::aaaaAnswers(response, 0x1234, "IPv4only.ARPA");
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), 2u);
    EXPECT_EQ((*answers)[1], ipv6("64:ff9b::192.0.0.171"));

    auto withByte = [&](std::size_t at, std::uint8_t value) {
        // Works on a copy, so each refusal below comes from a single changed byte.
        auto changed = response;
        changed[at] = value;
        return changed;
    };
    EXPECT_FALSE(dns::aaaaAnswers(response, 0x1235, "ipv4only.arpa"));           // another query
    EXPECT_FALSE(dns::aaaaAnswers(response, 0x1234, "example.org"));             // another question
    EXPECT_FALSE(dns::aaaaAnswers(withByte(2, 0x01), 0x1234, "ipv4only.arpa"));  // a query, not a response
    EXPECT_FALSE(dns::aaaaAnswers(withByte(3, 0x83), 0x1234, "ipv4only.arpa"));  // NXDOMAIN
    // The first answer starts at offset 31 (12 header, 15 name, 4 type and class). Its pointer's
    // low byte, at 32, now says 31, and the reader must give up instead of looping.
    EXPECT_FALSE(dns::aaaaAnswers(withByte(32, 31), 0x1234, "ipv4only.arpa"));   // a name pointing at itself
    // Even a cut right after the first full record is refused, because the header announces two
    // answers.
    for (std::size_t cut = 0; cut < response.size(); ++cut)
        EXPECT_FALSE(dns::aaaaAnswers(ByteView(response).first(cut), 0x1234, "ipv4only.arpa")) << cut;
}

TEST(NAT64Prefix, DiscoveryAsksTheResolverForIPv4OnlyArpa) {
    for (const char* configured : {"64:ff9b::/96", "2001:db8:122:344::/64"}) {
        testing::DNS64Stub stub(configured);
        auto prefixes = discoverNAT64Prefixes({{127, 0, 0, 1}, stub.port()}, std::chrono::seconds(10));
        ASSERT_EQ(prefixes.size(), 1u) << configured;
        std::string text(configured);
        auto slash = text.find('/');
        EXPECT_EQ(prefixes[0], prefix(text.substr(0, slash).c_str(), std::stoi(text.substr(slash + 1))));
    }
}

TEST(NAT64Prefix, AServerThatDoesNotAnswerGivesNoPrefix) {
    // A port nobody listens on: the kernel refuses at once.
    std::uint16_t unused;
    {
        testing::DNS64Stub stub;
        unused = stub.port();
    }
    EXPECT_TRUE(discoverNAT64Prefixes({{127, 0, 0, 1}, unused}, std::chrono::seconds(10)).empty());
    // A three-byte server address is neither IPv4 nor IPv6 and gives an empty result too.
    EXPECT_TRUE(discoverNAT64Prefixes({{1, 2, 3}, 53}, std::chrono::seconds(10)).empty());
}

}  // namespace
}  // namespace vantely::net
