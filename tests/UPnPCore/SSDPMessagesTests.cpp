/*
 * Pins down the SSDP search exchange: the datagram sent to a multicast group, and the parsing of
 * the unicast answers into an SSDPResponse or an error. The request tests compare whole texts and
 * sizes and probe the limits on wait time and search target. The response test runs a table of
 * datagrams through parsedDatagram, which turns the thrown failure into a value so that successes
 * and errors are compared alike.
 */
#include <gtest/gtest.h>

#include "RaisedErrorOf.hpp"
#include "UPnPCore/SSDPMessages.hpp"

namespace vantely {
namespace {

using SSDPKind = SSDPParseError::Kind;
using SSDPOutcome = std::variant<SSDPResponse, SSDPParseError>;

// The view is only borrowed for the call, and a parse failure becomes the second alternative of
// the outcome.
SSDPOutcome parsedDatagram(std::string_view datagram) {
    try {
        return SSDPResponse::parse(viewOf(datagram));
    } catch (const SSDPParseFailure& failure) {
        return failure.error();
    }
}

TEST(SSDPSearchRequest, WritesTheSearchDatagramExactly) {
    SSDPSearchRequest request(SSDPSearchTarget::wanIPConnection1(), SSDPMulticastGroup::ipv4, 2);
    EXPECT_EQ(textOf(request.bytes()),
              "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n"
              "MAN: \"ssdp:discover\"\r\nMX: 2\r\n\r\n");
    // With this group and a one-digit wait, the text around the target takes 86 bytes. The 46
    // characters of the WANIPConnection:1 target make 132, so the list also fixes the order and
    // the lengths of the gateway targets.
    std::vector<std::size_t> sizes;
    for (const auto& target : SSDPSearchTarget::gatewayTargets())
        sizes.push_back(SSDPSearchRequest(target, SSDPMulticastGroup::ipv4, 2).bytes().size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{137, 137, 132, 132, 133}));
    // An IPv6 group must appear in brackets in the HOST header, since otherwise the colon before
    // the port would run into the address.
    auto linkLocal = SSDPSearchRequest(SSDPSearchTarget::wanIPConnection1(), SSDPMulticastGroup::ipv6LinkLocal, 2);
    EXPECT_NE(textOf(linkLocal.bytes()).find("HOST: [ff02::c]:1900\r\n"), std::string_view::npos);
    EXPECT_EQ(groupHostHeader(SSDPMulticastGroup::ipv6SiteLocal), "[ff05::c]:1900");
}

TEST(SSDPSearchRequest, ClampsTheWaitAndChecksTargets) {
    auto target = SSDPSearchTarget::internetGatewayDevice2();
    // The wait is clamped to 1 through 5 instead of being refused: 0 and -3 become 1, 3 stays, 9
    // becomes 5.
    EXPECT_EQ(SSDPSearchRequest(target, SSDPMulticastGroup::ipv4, 0).maximumWait, 1);
    EXPECT_EQ(SSDPSearchRequest(target, SSDPMulticastGroup::ipv4, -3).maximumWait, 1);
    EXPECT_EQ(SSDPSearchRequest(target, SSDPMulticastGroup::ipv4, 3).maximumWait, 3);
    EXPECT_EQ(SSDPSearchRequest(target, SSDPMulticastGroup::ipv4, 9).maximumWait, 5);
    // A target may have 1 to 256 characters. Blanks, tabs and non-ASCII bytes are refused, so a
    // target can't break up the header line it is written into.
    EXPECT_TRUE(SSDPSearchTarget::parse(std::string(256, 'a')));
    EXPECT_FALSE(SSDPSearchTarget::parse(std::string(257, 'a')));
    EXPECT_FALSE(SSDPSearchTarget::parse(""));
    EXPECT_FALSE(SSDPSearchTarget::parse("ssdp: all"));
    EXPECT_FALSE(SSDPSearchTarget::parse("ssdp:\tall"));
    EXPECT_FALSE(SSDPSearchTarget::parse("\xC3\xA9"));
}

TEST(SSDPResponse, ParsesSearchResponses) {
    // An omitted optional header is expected as nullopt, which differs from a header that is
    // present but empty, as the USN row shows.
    auto response = [](std::string location, std::string target, std::optional<std::string> usn = std::nullopt,
                       std::optional<std::string> server = std::nullopt, std::optional<std::string> cache = std::nullopt) {
        return SSDPOutcome(SSDPResponse{200, std::move(location), std::move(target), std::move(usn), std::move(server),
                                        std::move(cache)});
    };
    // The status stays 0 unless a row gives one; the 404 row does, because notOK reports the code
    // it received.
    auto error = [](SSDPKind kind, std::int64_t status = 0) { return SSDPOutcome(SSDPParseError{kind, status}); };
    // Ends with the empty line that closes the headers, so the x padding added in the size rows
    // falls behind it and is ignored. With it a datagram of 2048 bytes still parses and one of
    // 2049 is refused.
    std::string valid = "HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.1:5000/rootDesc.xml\r\nST: st\r\n\r\n";
    // Line ends may be CRLF or LF, and the final empty line may be absent. The status line is
    // stricter: an upper-case HTTP version, then a code of exactly three digits that doesn't start
    // with 0. A continuation line is joined with one space, so "A" and "  B" give "A B", and an
    // empty LOCATION continued by " x" gives " x". A LOCATION of blanks alone counts as missing.
    struct Case {
        const char* label;
        std::string datagram;
        SSDPOutcome outcome;
    } cases[] = {
        {"a full response",
         "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: http://192.168.1.1:5000/rootDesc.xml\r\n"
         "SERVER: Linux UPnP/1.1 Lab/1\r\nST: urn:x\r\nUSN: uuid:1::urn:x\r\nEXT:\r\n\r\n",
         response("http://192.168.1.1:5000/rootDesc.xml", "urn:x", "uuid:1::urn:x", "Linux UPnP/1.1 Lab/1", "max-age=1800")},
        {"LF line ends and lower-case names", "HTTP/1.0 200\nlocation: L\nst: S\n", response("L", "S")},
        {"two spaces before the code", "HTTP/1.1  200 OK\r\nLocation: L\r\nST: S\r\n", response("L", "S")},
        {"the first LOCATION wins", "HTTP/1.1 200 OK\r\nLOCATION: A\r\nLocation: B\r\nST: S\r\n", response("A", "S")},
        {"a folded SERVER", "HTTP/1.1 200 OK\r\nLOCATION: L\r\nST: S\r\nSERVER: A\r\n  B\r\n", response("L", "S", std::nullopt, "A B")},
        {"a folded empty LOCATION", "HTTP/1.1 200 OK\r\nLOCATION:\r\n x\r\nST: S\r\n", response(" x", "S")},
        {"an empty USN stays", "HTTP/1.1 200 OK\r\nLOCATION: L\r\nST: S\r\nUSN:\r\n", response("L", "S", "")},
        {"a 2048-byte datagram", valid + std::string(2048 - valid.size(), 'x'), response("http://192.168.1.1:5000/rootDesc.xml", "st")},
        {"a 2049-byte datagram", valid + std::string(2049 - valid.size(), 'x'), error(SSDPKind::tooLarge)},
        {"empty", "", error(SSDPKind::malformedStatusLine)},
        {"an empty first line", "\r\nHTTP/1.1 200 OK\r\nLOCATION: L\r\nST: S\r\n", error(SSDPKind::malformedStatusLine)},
        {"a lower-case version", "http/1.1 200 OK\r\n", error(SSDPKind::malformedStatusLine)},
        {"code 2000", "HTTP/1.1 2000 OK\r\n", error(SSDPKind::malformedStatusLine)},
        {"no space before OK", "HTTP/1.1 200OK\r\n", error(SSDPKind::malformedStatusLine)},
        {"code 099", "HTTP/1.1 099 OK\r\n", error(SSDPKind::malformedStatusLine)},
        {"404", "HTTP/1.1 404 Not Found\r\nLOCATION: L\r\nST: S\r\n", error(SSDPKind::notOK, 404)},
        {"blank LOCATION", "HTTP/1.1 200 OK\r\nLOCATION:   \r\nST: S\r\n", error(SSDPKind::missingLocation)},
        {"no ST", "HTTP/1.1 200 OK\r\nLOCATION: L\r\n", error(SSDPKind::missingSearchTarget)},
        {"ST after the empty line", "HTTP/1.1 200 OK\r\nLOCATION: L\r\n\r\nST: S\r\n", error(SSDPKind::missingSearchTarget)},
    };
    for (const auto& c : cases) EXPECT_EQ(parsedDatagram(c.datagram), c.outcome) << c.label;
}

}  // namespace
}  // namespace vantely
