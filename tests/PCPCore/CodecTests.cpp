/*
 * Checks the PCP and NAT-PMP codec byte by byte, in both directions. Small builders assemble
 * router datagrams, some with deliberately wrong lengths, and tables pair each one with the
 * decoded value or the exact error expected from RouterResponse::decode. The request tests compare
 * encoded bytes with hex strings, compare encodedLength with the real size, and check which error
 * the validating constructor reports first. The remaining tests cover nonce printing, result code
 * names and the conversions from raw numbers.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unordered_set>

#include "PCPCore/CodecErrors.hpp"
#include "PCPCore/Outgoing.hpp"
#include "PCPCore/PCPLimits.hpp"
#include "PCPCore/RouterResponse.hpp"
#include "Platform/Core/ByteReader.hpp"

#include "tests/PCPCore/PCPTesting.hpp"

namespace vantely {
namespace {

using testing::clientIPv4;
using testing::externalIPv4;
using Case = RouterResponseErrorCase;

/// A PCP answer header: version, opcode byte, result, lifetime, epoch, then
/// zeros up to `length`.
Bytes pcpAnswer(std::uint8_t version, std::uint8_t opcodeByte, std::uint8_t result, std::size_t length,
                std::uint32_t lifetime = 0, std::uint32_t epoch = 0) {
    // The result sits in the fourth byte, after a reserved zero. The result is exactly `length`
    // bytes: 12 keeps just the fields, and 24 adds the zeros that complete a header.
    Bytes bytes{version, opcodeByte, 0, result};
    appendBigEndian(bytes, lifetime);
    appendBigEndian(bytes, epoch);
    bytes.resize(std::max<std::size_t>(length, bytes.size()), 0);
    bytes.resize(length);
    return bytes;
}

/// A successful version 2 MAP answer for UDP 5000 → 40000 on 198.51.100.7.
Bytes mapAnswerV2(PCPNonce nonce) {
    // 0x81 is the answer bit 0x80 plus opcode 1, MAP. The parts add up to 60 bytes: 24 of header,
    // 12 of nonce, 4 for protocol and reserved bytes, 4 for the two ports, and 16 of address.
    auto bytes = pcpAnswer(2, 0x81, 0, 24, 7200, 99);
    appendBigEndian(bytes, nonce.high);
    appendBigEndian(bytes, nonce.low);
    // Protocol 17 is UDP; the three zeros after it are reserved.
    bytes.insert(bytes.end(), {17, 0, 0, 0});
    appendBigEndian(bytes, std::uint16_t{5000});
    appendBigEndian(bytes, std::uint16_t{40000});
    // Addresses take 16 bytes on the wire, so an IPv4 address travels in its IPv4-mapped IPv6
    // form.
    auto address = externalIPv4.ipv6Bytes();
    bytes.insert(bytes.end(), address.begin(), address.end());
    return bytes;
}

// The declared `length` and the number of data bytes really appended are separate, so a test can
// add padding (5 declared, 8 present) or an option that overruns its datagram (9 declared, 8
// present). The option's own header adds 4 bytes.
Bytes withOption(Bytes bytes, std::uint8_t code, std::uint16_t length, std::size_t dataBytes) {
    bytes.insert(bytes.end(), {code, 0});
    appendBigEndian(bytes, length);
    bytes.resize(bytes.size() + dataBytes, 0);
    return bytes;
}

RouterResponseError error(Case kind, std::optional<std::uint8_t> value = std::nullopt) { return {kind, value}; }

// Gives nothing when decoding succeeds, so an accepted datagram shows up as a mismatch in the
// table. Only RouterResponseFailure is caught; another exception type would fail the test.
std::optional<RouterResponseError> failureOf(const Bytes& datagram) {
    try {
        RouterResponse::decode(datagram);
    } catch (const RouterResponseFailure& failure) {
        return failure.error();
    }
    return std::nullopt;
}

TEST(RouterResponseDecode, RefusesMalformedDatagramsWithTheirCase) {
    // A NAT-PMP answer starts with version 0 and has a 16-bit result, unlike PCP's single byte.
    // `length` may cut the message short as well as pad it.
    auto natPMP = [](std::uint8_t op, std::uint16_t result, std::size_t length) {
        Bytes bytes{0, op};
        appendBigEndian(bytes, result);
        bytes.resize(length, 0);
        return bytes;
    };
    // The optional number in an error is the version, opcode or option code at fault. The rows
    // also pin down which check wins: three bytes of a foreign version are truncated, not an
    // unknown version, and the 12-byte answers fail because they report success. A MAP success
    // needs 60 bytes, so 24 is too few. The option declaring 9 bytes would occupy 12 once padded,
    // but only 8 follow.
    const struct {
        const char* label;
        Bytes datagram;
        RouterResponseError expected;
    } cases[] = {
        {"empty", {}, error(Case::empty)},
        {"one byte over the largest message", pcpAnswer(2, 0x80, 0, 1101), error(Case::invalidLength)},
        {"a NAT-PMP answer over the largest message", natPMP(128, 0, 1101), error(Case::invalidLength)},
        {"short PCP answer with success", pcpAnswer(2, 0x81, 0, 12), error(Case::truncated)},
        {"three bytes of a foreign version", {3, 0x80, 0}, error(Case::truncated)},
        {"foreign version with success", pcpAnswer(3, 0x80, 0, 24), error(Case::unknownVersion, 3)},
        {"length not a multiple of 4", pcpAnswer(2, 0x80, 0, 26), error(Case::invalidLength)},
        {"version 2 MAP with success too short for its data", pcpAnswer(2, 0x81, 0, 24), error(Case::truncated)},
        {"PEER", pcpAnswer(2, 0x82, 0, 24), error(Case::unknownOpcode, 2)},
        {"opcode 3", pcpAnswer(2, 0x83, 0, 24), error(Case::unknownOpcode, 3)},
        {"a request, not an answer", pcpAnswer(2, 0x01, 0, 60), error(Case::notAResponse)},
        {"FILTER of length 16", withOption(pcpAnswer(2, 0x80, 0, 24), 3, 16, 16), error(Case::malformedOption, 3)},
        {"PREFER_FAILURE with data", withOption(pcpAnswer(2, 0x80, 0, 24), 2, 4, 4), error(Case::malformedOption, 2)},
        {"THIRD_PARTY of length 4", withOption(pcpAnswer(2, 0x80, 0, 24), 1, 4, 4), error(Case::malformedOption, 1)},
        {"option running past the end", withOption(pcpAnswer(2, 0x80, 0, 24), 200, 9, 8),
         error(Case::malformedOption, 200)},
        {"NAT-PMP of 7 bytes", natPMP(128, 0, 7), error(Case::truncated)},
        {"NAT-PMP request with success", natPMP(0, 0, 8), error(Case::notAResponse)},
        {"NAT-PMP UDP map answer of 12 bytes with success", natPMP(129, 0, 12), error(Case::truncated)},
        {"NAT-PMP op 131 with success", natPMP(131, 0, 16), error(Case::truncated)},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.datagram), c.expected) << c.label;
}

TEST(RouterResponseDecode, ReadsAnswersOfEveryKind) {
    PCPNonce nonce{0x0102030405060708ull, 0x090a0b0c};
    PCPMapResponseData data{nonce, 17, 5000, 40000, externalIPv4};
    // Version 1 has no nonce, so its MAP answer is 48 bytes instead of 60. Protocol 6 is TCP,
    // 0x1388 is port 5000 and 0x9c40 is port 40000.
    auto v1Map = pcpAnswer(1, 0x81, 0, 24, 7200, 99);
    v1Map.insert(v1Map.end(), {6, 0, 0, 0, 0x13, 0x88, 0x9c, 0x40});
    auto address = externalIPv4.ipv6Bytes();
    v1Map.insert(v1Map.end(), address.begin(), address.end());
    Bytes natPMPAddress{0, 128, 0, 0, 0, 0, 0, 42, 198, 51, 100, 7};
    // Result 3 is an error, and the decoder must then report no address even though four address
    // bytes are present.
    Bytes natPMPAddressError{0, 128, 0, 3, 0, 0, 0, 42, 198, 51, 100, 7};
    // Operation 130 is 128 plus 2, the answer to a TCP map request. The last four bytes, 0x1c20,
    // are a lifetime of 7200 seconds.
    Bytes natPMPMap{0, 130, 0, 0, 0, 0, 0, 42, 0x13, 0x88, 0x9c, 0x40, 0, 0, 0x1c, 0x20};

    // A version refusal that is only 12 bytes long, or of a foreign version, becomes
    // PCPVersionRefusal, while a full header of a known version stays an ordinary PCPResponse. The
    // largest ANNOUNCE is 24 + 4 + 1072 = 1100 bytes, exactly the limit. Errors are read
    // leniently: a MAP error may lack its data, and a short NAT-PMP map answer or one with
    // operation 0 is accepted when it carries an error, though the same shapes are refused with
    // success. An empty result code in an expected value stands for success.
    const struct {
        const char* label;
        Bytes datagram;
        RouterResponse expected;
    } cases[] = {
        {"version refusal in 12 bytes", pcpAnswer(2, 0x81, 1, 12), {RouterResponse::PCPVersionRefusal{2}}},
        {"version refusal of a foreign version", pcpAnswer(3, 0x80, 1, 24), {RouterResponse::PCPVersionRefusal{3}}},
        {"full-size refusal of a known version",
         pcpAnswer(1, 0x80, 1, 24),
         {PCPResponse{PCPVersion::v1, PCPOpcode::announce, PCPResultCode::unsupportedVersion, 0, 0, std::nullopt, {}}}},
        {"ANNOUNCE", pcpAnswer(2, 0x80, 0, 24, 0, 77),
         {PCPResponse{PCPVersion::v2, PCPOpcode::announce, PCPResultCode::success, 0, 77, std::nullopt, {}}}},
        {"largest ANNOUNCE", withOption(pcpAnswer(2, 0x80, 0, 24), 200, 1072, 1072),
         {PCPResponse{PCPVersion::v2, PCPOpcode::announce, {}, 0, 0, std::nullopt, {{PCPOption::Unrecognized{200}}}}}},
        {"version 2 MAP error without its data", pcpAnswer(2, 0x81, 8, 24, 30),
         {PCPResponse{PCPVersion::v2, PCPOpcode::map, PCPResultCode::noResources, 30, 0, std::nullopt, {}}}},
        {"version 2 MAP", mapAnswerV2(nonce),
         {PCPResponse{PCPVersion::v2, PCPOpcode::map, {}, 7200, 99, data, {}}}},
        {"version 1 MAP", v1Map,
         {PCPResponse{PCPVersion::v1, PCPOpcode::map, {}, 7200, 99,
                      PCPMapResponseData{PCPNonce::none, 6, 5000, 40000, externalIPv4}, {}}}},
        {"options in wire order",
         withOption(withOption(withOption(withOption(pcpAnswer(2, 0x80, 0, 24), 1, 16, 16), 2, 0, 0), 3, 20, 20), 200,
                    5, 8),
         {PCPResponse{PCPVersion::v2,
                      PCPOpcode::announce,
                      {},
                      0,
                      0,
                      std::nullopt,
                      {{PCPOption::ThirdParty{InternetAddress()}},
                       {PCPOption::PreferFailure{}},
                       {PCPOption::Filter{0, 0, InternetAddress()}},
                       {PCPOption::Unrecognized{200}}}}}},
        {"NAT-PMP unsupported version to a request", {0, 0, 0, 1, 0, 0, 0, 9},
         {NATPMPResponse{NATPMPResponse::Error{0, NATPMPResultCode::unsupportedVersion, 9}}}},
        {"NAT-PMP external address", natPMPAddress,
         {NATPMPResponse{NATPMPResponse::ExternalAddress{{}, 42, externalIPv4}}}},
        {"NAT-PMP external address with an error", natPMPAddressError,
         {NATPMPResponse{NATPMPResponse::ExternalAddress{NATPMPResultCode::networkFailure, 42, std::nullopt}}}},
        {"NAT-PMP TCP map", natPMPMap,
         {NATPMPResponse{NATPMPResponse::Map{TransportProtocol::tcp, {}, 42, 5000, 40000, 7200}}}},
        {"NAT-PMP map answer too short with an error", {0, 129, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0},
         {NATPMPResponse{NATPMPResponse::Error{1, NATPMPResultCode::outOfResources, 1}}}},
    };
    for (const auto& c : cases) {
        // Optional because decode may throw. The failure is then reported with the row's label,
        // `decoded` stays empty, and the loop goes on to the next row.
        std::optional<RouterResponse> decoded;
        EXPECT_NO_THROW(decoded = RouterResponse::decode(c.datagram)) << c.label;
        EXPECT_EQ(decoded, c.expected) << c.label;
    }
    // Ties the literal 24 used throughout these tables to the codec's own header length.
    EXPECT_EQ(pcpAnswer(2, 0x80, 0, 24).size(), PCPLimits::headerLength);
}

TEST(RouterResponseDecode, SkipsThePaddedDataOfAnUnrecognizedOption) {
    // Code 200 of length 5 occupies 8 data bytes; a PREFER_FAILURE follows.
    auto datagram = withOption(withOption(pcpAnswer(2, 0x80, 0, 24), 200, 5, 8), 2, 0, 0);
    // If the decoder advanced by the declared 5 bytes instead of the padded 8, it would read the
    // next option's header out of the padding.
    auto response = std::get<PCPResponse>(RouterResponse::decode(datagram).value);
    EXPECT_EQ(response.options, (std::vector<PCPOption>{{PCPOption::Unrecognized{200}}, {PCPOption::PreferFailure{}}}));
}

TEST(RouterResponseDecode, NATPMPAnswersReadTheirResultAndEpoch) {
    // The numbers all differ, so an accessor that returned a port or the lifetime in place of the
    // epoch would be noticed.
    NATPMPResponse answer{NATPMPResponse::Map{TransportProtocol::udp, NATPMPResultCode::notAuthorized, 12, 1, 2, 3}};
    EXPECT_EQ(answer.result(), NATPMPResultCode::notAuthorized);
    EXPECT_EQ(answer.epoch(), 12u);
}

TEST(PCPRequests, EncodeEveryByteOfTheirMessages) {
    PCPNonce nonce{0x1112131415161718ull, 0x191a1b1c};
    PCPMapRequest v2{PCPVersion::v2, 7200, clientIPv4, nonce, TransportProtocol::udp, 5000, 40000,
                     InternetAddress::anyIPv4, {}};
    // Copies the version 2 request with its nonce still set, to show that encoding version 1
    // leaves the nonce out. The request is built directly here; PCPMapRequest::validated would
    // refuse this combination.
    auto v1 = v2;
    v1.version = PCPVersion::v1;
    v1.transport = TransportProtocol::tcp;

    // In the MAP strings, 00001c20 is the lifetime 7200, ffffc0a80117 ends the IPv4-mapped client
    // address, 11 or 06 is the protocol, and 1388 and 9c40 are ports 5000 and 40000. In the
    // NAT-PMP ones, 0050 is port 80 and 1f90 is port 8080. Neighboring string literals join into
    // one, so a break inside a number has no meaning.
    const struct {
        const char* label;
        PCPOutgoing message;
        std::string hex;
    } cases[] = {
        {"ANNOUNCE", {PCPAnnounceRequest{PCPVersion::v2, clientIPv4}},
         "020000000000000000000000000000000000ffffc0a80117"},
        {"MAP version 2", {v2},
         "0201000000001c2000000000000000000000ffffc0a80117111213141516171819"
         "1a1b1c11000000138""89c4000000000000000000000ffff00000000"},
        {"MAP version 1 carries no nonce", {v1},
         "0101000000001c2000000000000000000000ffffc0a80117060000001388"
         "9c4000000000000000000000ffff00000000"},
        {"NAT-PMP external address", {NATPMPRequest{NATPMPRequest::ExternalAddress{}}}, "0000"},
        {"NAT-PMP UDP map", {NATPMPRequest{NATPMPRequest::Map{TransportProtocol::udp, 80, 8080, 7200}}},
         "0001000000501f9000001c20"},
        {"NAT-PMP TCP map", {NATPMPRequest{NATPMPRequest::Map{TransportProtocol::tcp, 80, 8080, 0}}},
         "000200000050""1f9000000000"},
    };
    // Each message is checked three ways: its bytes, the length it announces beforehand, and that
    // the PCPOutgoing wrapper adds nothing to what the held request encodes by itself.
    for (const auto& c : cases) {
        auto encoded = c.message.encoded();
        EXPECT_EQ(hexEncode(encoded), c.hex) << c.label;
        EXPECT_EQ(encoded.size(), c.message.encodedLength()) << c.label;
        EXPECT_EQ(encoded, std::visit([](const auto& request) { return request.encoded(); }, c.message.value))
            << c.label;
    }
    // The 12 bytes between the two lengths are the nonce.
    EXPECT_EQ(v1.encodedLength(), 48u);
    EXPECT_EQ(v2.encodedLength(), 60u);
}

TEST(PCPRequests, EncodeOptionsAndRefuseASmallRegion) {
    auto request = PCPMapRequest::validated(PCPVersion::v2, 60, clientIPv4, PCPNonce::none, TransportProtocol::tcp,
                                            22, 0, InternetAddress::anyIPv4,
                                            {{PCPOption::Filter{120, 443, externalIPv4}}});
    // 60 bytes of MAP request, 4 of option header and 20 of FILTER data.
    EXPECT_EQ(request.encodedLength(), 84u);
    auto encoded = request.encoded();
    // Skips the 60 bytes before the options. In what remains, 03 is FILTER, 0014 its 20 data
    // bytes, 78 the prefix 120, and 01bb port 443, followed by the mapped remote address.
    EXPECT_EQ(hexEncode(ByteView(encoded).subspan(60)),
              "030000140078""01bb00000000000000000000ffffc6336407");
    // One byte less than the 84 required, so the encoder must refuse the region and not write past
    // its end.
    Bytes small(83, 0);
    EXPECT_THROW(request.encode(small), std::length_error);
    auto withEveryOption = request;
    // Replaces the options after validation, which only runs in PCPMapRequest::validated.
    // THIRD_PARTY carries a 16-byte address (0010), while PREFER_FAILURE is a header alone with
    // length zero.
    withEveryOption.options = {{PCPOption::ThirdParty{externalIPv4}}, {PCPOption::PreferFailure{}}};
    EXPECT_EQ(hexEncode(ByteView(withEveryOption.encoded()).subspan(60)),
              "01000010""00000000000000000000ffffc6336407""02000000");
}

TEST(PCPRequests, TheValidatingInitializerReportsTheFirstCheckThatFails) {
    using E = PCPEncodeErrorCase;
    PCPOption thirdParty{PCPOption::ThirdParty{externalIPv4}};
    PCPOption preferFailure{PCPOption::PreferFailure{}};
    auto filter = [](std::uint8_t prefix, InternetAddress remote) {
        return PCPOption{PCPOption::Filter{prefix, 0, remote}};
    };
    auto ipv6 = *InternetAddress::parse("2001:db8::1");
    PCPNonce nonce{1, 2};
    // 52 filters of 24 bytes each plus the 60-byte request come to 1308 bytes, well over the limit
    // of 1100, and repeating FILTER is allowed, so length is the only fault.
    std::vector<PCPOption> tooMany(52, filter(128, ipv6));
    // Rows with two faults fix the order of the checks: a repeated option is reported before an
    // unsendable one, even when the unsendable one comes first in the list, and a nonce on version
    // 1 before a bad filter prefix. Repeats are counted by code, so Unrecognized{1} collides with
    // THIRD_PARTY. An IPv4 filter needs a prefix of at least 96, because the mapped form spends
    // its first 96 bits on a fixed prefix; IPv6 allows 0 to 128.
    const struct {
        const char* label;
        PCPVersion version;
        PCPNonce nonce;
        std::vector<PCPOption> options;
        std::optional<PCPEncodeError> expected;
    } cases[] = {
        {"two THIRD_PARTY before an unrecognized option", PCPVersion::v2, nonce,
         {thirdParty, {PCPOption::Unrecognized{9}}, thirdParty}, PCPEncodeError{E::repeatedOption, 1}},
        {"an unrecognized code 1 counts as THIRD_PARTY", PCPVersion::v2, nonce,
         {thirdParty, {PCPOption::Unrecognized{1}}}, PCPEncodeError{E::repeatedOption, 1}},
        {"two PREFER_FAILURE", PCPVersion::v2, nonce, {preferFailure, preferFailure},
         PCPEncodeError{E::repeatedOption, 2}},
        {"an unrecognized option", PCPVersion::v2, nonce, {{PCPOption::Unrecognized{9}}},
         PCPEncodeError{E::unsendableOption, std::nullopt}},
        {"a nonce on version 1 before a bad filter", PCPVersion::v1, nonce, {filter(95, externalIPv4)},
         PCPEncodeError{E::nonceRequiresVersion2, std::nullopt}},
        {"IPv4 filter of prefix 95", PCPVersion::v2, nonce, {filter(95, externalIPv4)},
         PCPEncodeError{E::invalidFilterPrefix, std::nullopt}},
        {"IPv4 filter of prefix 96", PCPVersion::v2, nonce, {filter(96, externalIPv4)}, std::nullopt},
        {"IPv6 filter of prefix 0", PCPVersion::v2, nonce, {filter(0, ipv6)}, std::nullopt},
        {"IPv6 filter of prefix 129", PCPVersion::v2, nonce, {filter(129, ipv6)},
         PCPEncodeError{E::invalidFilterPrefix, std::nullopt}},
        {"FILTER may repeat", PCPVersion::v1, PCPNonce::none, {filter(128, ipv6), filter(128, ipv6)}, std::nullopt},
        {"longer than 1100 bytes", PCPVersion::v2, nonce, tooMany, PCPEncodeError{E::messageTooLong, std::nullopt}},
    };
    for (const auto& c : cases) {
        // Stays empty when validation passes, which is what the rows with no expected error
        // compare against.
        std::optional<PCPEncodeError> thrown;
        try {
            auto request = PCPMapRequest::validated(c.version, 60, clientIPv4, c.nonce, TransportProtocol::udp, 1, 0,
                                                    InternetAddress::anyIPv4, c.options);
            // On success the options must come through unchanged and in the order given.
            EXPECT_EQ(request.options, c.options) << c.label;
        } catch (const PCPEncodeFailure& failure) {
            thrown = failure.error();
        }
        EXPECT_EQ(thrown, c.expected) << c.label;
    }
    EXPECT_EQ(PCPEncodeFailure({E::repeatedOption, 2}).what(), std::string("repeatedOption(2)"));
}

TEST(PCPValues, NoncesNeverPrintTheirValue) {
    std::ostringstream printed;
    PCPNonce nonce{0xdeadbeefull, 0xfeed};
    // Prints the nonce by itself and inside a request, since the request's own printing could leak
    // it too.
    printed << nonce << " " << PCPNonce::none << " "
            << PCPMapRequest{PCPVersion::v2, 1, clientIPv4, nonce, TransportProtocol::udp, 1, 0, {}, {}};
    EXPECT_EQ(printed.str().find("PCPNonce(redacted) PCPNonce(none) "), 0u);
    // Searches for both halves of the nonce in hexadecimal and in decimal: 0xdeadbeef is
    // 3735928559 and 0xfeed is 65261.
    for (const char* secret : {"deadbeef", "3735928559", "feed", "65261"})
        EXPECT_EQ(printed.str().find(secret), std::string::npos) << printed.str();
    // Two separate draws must differ; with 96-bit values a chance match is too unlikely to matter.
    auto drawn = PCPNonce::random();
    EXPECT_NE(drawn, PCPNonce::random());
    // The same nonce inserted twice counts once, which needs its hash and its equality to agree.
    std::unordered_set<PCPNonce> nonces{nonce, nonce, PCPNonce::none};
    EXPECT_EQ(nonces.size(), 2u);
}

TEST(PCPValues, ResultCodesAndVersionsHaveTheirWireNames) {
    EXPECT_EQ(PCPResultCode::success.description(), "SUCCESS");
    EXPECT_EQ(PCPResultCode::userExceededQuota.description(), "USER_EX_QUOTA");
    EXPECT_EQ(PCPResultCode::excessiveRemotePeers.description(), "EXCESSIVE_REMOTE_PEERS");
    // A code without a name of its own falls back to its number.
    EXPECT_EQ(PCPResultCode{14}.description(), "RESULT_14");
    std::vector<std::uint8_t> shortLifetime;
    // Counts in an int because a std::uint8_t is always below 256 and the loop would never end.
    // Trying all 256 values proves that no other code counts as a short lifetime error.
    for (int code = 0; code < 256; ++code)
        if (PCPResultCode{static_cast<std::uint8_t>(code)}.isShortLifetimeError())
            shortLifetime.push_back(static_cast<std::uint8_t>(code));
    EXPECT_EQ(shortLifetime, (std::vector<std::uint8_t>{7, 8, 10}));
    EXPECT_EQ(pcpVersion(1), PCPVersion::v1);
    EXPECT_EQ(pcpVersion(3), std::nullopt);
    EXPECT_LT(PCPVersion::v1, PCPVersion::v2);
    // PEER is a known opcode here even though the decoder refuses a PEER answer as unknownOpcode,
    // so conversion and decoding support are separate questions. Numbers outside the known set
    // give nothing.
    EXPECT_EQ(pcpOpcode(2), PCPOpcode::peer);
    EXPECT_EQ(pcpOpcode(3), std::nullopt);
}

}  // namespace
}  // namespace vantely
