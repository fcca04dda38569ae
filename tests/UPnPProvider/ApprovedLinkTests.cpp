/*
 * Checks how a discovered router becomes an approved link and what that link then lets through.
 * Approval looks at the addresses, the interface kind and what the injected readers report, and
 * fails with the first check that does not hold. The resulting link pins URLs or endpoints to its
 * interface and applies the same host check to SSDP sources. Refusals are thrown, so two helpers
 * turn them into optional values that tables can compare. The last test covers the cleaning of
 * untrusted text for display.
 */
#include <gtest/gtest.h>

#include "UPnPProvider/DisplayText.hpp"
#include "tests/UPnPProvider/LinkFixture.hpp"

namespace vantely {
namespace {

using testing::address;
using testing::fixedReaders;
using testing::homeLink;
using testing::prefix;
using testing::router;
using ApprovalKind = LinkApprovalError::Kind;
using RefusalKind = DestinationRefusal::Kind;

// Returns nothing when approval succeeds. An exception of another type is not caught here and so
// fails the test.
std::optional<LinkApprovalError> approvalError(const Router& candidate, LinkReaders readers) {
    try {
        testing::approve(candidate, std::move(readers));
        return std::nullopt;
    } catch (const LinkApprovalFailure& failure) {
        return failure.error();
    }
}

// The pinned endpoint is dropped, because callers of this helper compare only the refusal.
std::optional<DestinationRefusal> pinRefusal(const ApprovedLink& link, const std::string& url) {
    try {
        link.pin(url);
        return std::nullopt;
    } catch (const DestinationRefused& refused) {
        return refused.error();
    }
}

TEST(LinkApproval, ApprovesAWiFiRouterOnItsSubnet) {
    auto link = homeLink();
    EXPECT_EQ(link.interface(), (NetworkInterface{"wlan0", 3, InterfaceKind::wifi}));
    EXPECT_EQ(link.localAddress(), address("192.168.1.20"));
    EXPECT_EQ(link.internalClient(), address("192.168.1.20"));
    EXPECT_EQ(link.prefix(), prefix("192.168.1.0", 24));
    EXPECT_EQ(link.router(), address("192.168.1.1"));
    EXPECT_EQ(link.systemInterface(), (NWInterface{"wlan0", 3}));

    auto wired = testing::approve(router("10.0.0.1", "10.200.0.2", InterfaceKind::wiredEthernet),
                                  fixedReaders(prefix("10.0.0.0", 8)));
    EXPECT_EQ(wired.prefix().length(), ApprovedLink::widestPrefixLength);
}

TEST(LinkApproval, RefusesWithTheFirstFailingCheck) {
    auto home = prefix("192.168.1.0", 24);
    // The first row breaks two rules at once, an IPv6 router on a cellular interface, and must
    // report the address family. The unused fields of an expected error stay empty: the interface
    // kind is set only for an unsupported interface, and the prefix only for a subnet that is too
    // wide. A router equal to the local address counts as off the link even though the prefix
    // contains it.
    struct Case {
        const char* label;
        Router candidate;
        LinkReaders readers;
        LinkApprovalError expected;
    } cases[] = {
        {"IPv6 router, before the interface kind", router("fe80::1", "192.168.1.20", InterfaceKind::cellular),
         fixedReaders(home), {ApprovalKind::notIPv4, {}, {}}},
        {"IPv6 local address", router("192.168.1.1", "2001:db8::2"), fixedReaders(home), {ApprovalKind::notIPv4, {}, {}}},
        {"cellular", router("192.168.1.1", "192.168.1.20", InterfaceKind::cellular), fixedReaders(home),
         {ApprovalKind::unsupportedInterface, InterfaceKind::cellular, {}}},
        {"a tunnel", router("192.168.1.1", "192.168.1.20", InterfaceKind::tunnel), fixedReaders(home),
         {ApprovalKind::unsupportedInterface, InterfaceKind::tunnel, {}}},
        {"address no longer carried", router("192.168.1.1", "192.168.1.20"), fixedReaders(std::nullopt),
         {ApprovalKind::interfaceGone, {}, {}}},
        {"interface no longer listed", router("192.168.1.1", "192.168.1.20"), fixedReaders(home, false),
         {ApprovalKind::interfaceGone, {}, {}}},
        {"/7", router("10.0.0.1", "10.0.0.2"), fixedReaders(prefix("10.0.0.0", 7)),
         {ApprovalKind::subnetTooWide, {}, prefix("10.0.0.0", 7)}},
        {"an IPv6 prefix", router("10.0.0.1", "10.0.0.2"), fixedReaders(prefix("2001:db8::", 64)),
         {ApprovalKind::subnetTooWide, {}, prefix("2001:db8::", 64)}},
        {"router off the prefix", router("192.168.2.1", "192.168.1.20"), fixedReaders(home),
         {ApprovalKind::routerOffLink, {}, {}}},
        {"router is this host", router("192.168.1.20", "192.168.1.20"), fixedReaders(home),
         {ApprovalKind::routerOffLink, {}, {}}},
    };
    for (auto& c : cases) EXPECT_EQ(approvalError(c.candidate, c.readers), c.expected) << c.label;
}

TEST(ApprovedLink, PinsOnlyUnicastHostsOnTheLinkOtherThanItself) {
    auto link = homeLink();
    auto pinned = link.pin("http://192.168.1.1:5000/rootDesc.xml");
    EXPECT_EQ(pinned.endpoint, HTTPEndpoint::absolute("http://192.168.1.1:5000/rootDesc.xml"));
    EXPECT_EQ(pinned.interfaceIndex, 3u);
    EXPECT_EQ(pinned.description(), "http://192.168.1.1:5000/rootDesc.xml");

    // Refusals about an address carry that address, while a URL that is not literal HTTP carries
    // its text instead.
    auto refusedAddress = [](RefusalKind kind, const char* text) { return DestinationRefusal{kind, {}, address(text)}; };
    auto notHTTP = [](const std::string& text) { return DestinationRefusal{RefusalKind::notLiteralHTTP, text, {}}; };
    struct Case {
        std::string url;
        DestinationRefusal expected;
    } cases[] = {
        {"https://192.168.1.1:5000/x", notHTTP("https://192.168.1.1:5000/x")},
        {"ftp://192.168.1.1:5000/x", notHTTP("ftp://192.168.1.1:5000/x")},
        {"http://router.local:5000/x", notHTTP("http://router.local:5000/x")},
        {"http://192.168.1.1:0/x", notHTTP("http://192.168.1.1:0/x")},
        {"http://[fe80::1]:5000/x", refusedAddress(RefusalKind::wrongFamily, "fe80::1")},
        {"http://192.168.2.1:5000/x", refusedAddress(RefusalKind::offLink, "192.168.2.1")},
        {"http://192.168.1.0:5000/x", refusedAddress(RefusalKind::notUnicastHost, "192.168.1.0")},
        {"http://192.168.1.255:5000/x", refusedAddress(RefusalKind::notUnicastHost, "192.168.1.255")},
        {"http://169.254.1.1:5000/x", refusedAddress(RefusalKind::offLink, "169.254.1.1")},
        {"http://224.0.0.1:5000/x", refusedAddress(RefusalKind::offLink, "224.0.0.1")},
        {"http://192.168.1.20:5000/x", DestinationRefusal{RefusalKind::ownAddress, {}, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pinRefusal(link, c.url), c.expected) << c.url;

    // The text kept in a refusal is bounded: 300 characters go in and 120 come out.
    std::string longURL(300, 'x');
    EXPECT_EQ(pinRefusal(link, longURL), notHTTP(std::string(120, 'x')));
    // An invalid byte is replaced before the text is stored, so the refusal holds valid UTF-8.
    EXPECT_EQ(pinRefusal(link, "\xFFhttp://"), notHTTP("\uFFFDhttp://"));
}

TEST(ApprovedLink, NarrowAndLinkLocalPrefixes) {
    auto pair = testing::approve(router("10.1.1.0", "10.1.1.1"), fixedReaders(prefix("10.1.1.0", 31)));
    EXPECT_NO_THROW(pair.pin("http://10.1.1.0:80/"));

    auto linkLocal = testing::approve(router("169.254.0.1", "169.254.0.2"), fixedReaders(prefix("169.254.0.0", 16)));
    EXPECT_EQ(pinRefusal(linkLocal, "http://169.254.0.1:80/"),
              (DestinationRefusal{RefusalKind::notUnicastHost, {}, address("169.254.0.1")}));
}

TEST(ApprovedLink, AdmitsSSDPSourcesByTheSameCheck) {
    auto link = homeLink();
    EXPECT_TRUE(link.admitsSSDPSource(address("192.168.1.1")));
    EXPECT_TRUE(link.admitsSSDPSource(address("192.168.1.77")));
    EXPECT_FALSE(link.admitsSSDPSource(address("192.168.1.20")));
    EXPECT_FALSE(link.admitsSSDPSource(address("192.168.1.255")));
    EXPECT_FALSE(link.admitsSSDPSource(address("10.0.0.1")));
    // An endpoint that is already parsed takes the same route as a URL and receives the same
    // interface index.
    EXPECT_TRUE(link.pin(*HTTPEndpoint::absolute("http://192.168.1.1:80/")).interfaceIndex == 3);
}

TEST(DisplayText, BoundsAndEscapes) {
    // The limit counts characters of the input, before escaping and without the ellipsis. With
    // limit 2, "a\tbc" keeps the a and the tab, writes the tab as five characters and adds the
    // ellipsis for the rest. Invisible characters and the direction override U+202E are escaped
    // because they could change how a name looks. A limit of zero or less leaves just the
    // ellipsis, or nothing if the text was empty.
    struct Case {
        std::string text;
        std::int64_t limit;
        std::string expected;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc\u2026"},
        {"a\tb", 10, "a\\u{9}b"},
        {"line\nbreak", 20, "line\\u{a}break"},
        {"zero\u200Bwidth", 20, "zero\\u{200b}width"},
        {"\u202Eevil", 20, "\\u{202e}evil"},
        {"\uE000", 5, "\\u{e000}"},
        {"a\tbc", 2, "a\\u{9}\u2026"},
        {"", 0, ""},
        {"", 5, ""},
        {"x", 0, "\u2026"},
        {"x", -1, "\u2026"},
        {"Fritz!Box 7590 \U0001F600", 20, "Fritz!Box 7590 \U0001F600"},
        {"\xFFok", 5, "\uFFFDok"},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayText::sanitized(c.text, c.limit), c.expected) << c.text;
}

}  // namespace
}  // namespace vantely
