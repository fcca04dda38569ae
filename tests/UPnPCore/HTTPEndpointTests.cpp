/*
 * Checks which URLs become an HTTPEndpoint, how references are resolved against a base endpoint,
 * how an endpoint is written back as text, and how HTTPHeaders looks up names. HTTPEndpoint
 * reports a refused URL as an empty optional, so most tables pair an input with an optional
 * expected text. A successful parse normalizes the URL, which is why the expected text often
 * differs from the input.
 */
#include <gtest/gtest.h>

#include "UPnPCore/HTTPEndpoint.hpp"
#include "UPnPCore/HTTPHeaders.hpp"

namespace vantely {
namespace {

// Maps a refused URL to std::nullopt, so that accepted and refused rows go through the same
// comparison.
std::optional<std::string> described(const std::optional<HTTPEndpoint>& endpoint) {
    if (!endpoint) return std::nullopt;
    return endpoint->description();
}

// For URLs that have to parse: value() throws on an empty optional, so a mistake in a test's own
// URL fails that test at once.
HTTPEndpoint endpoint(std::string_view url) { return HTTPEndpoint::absolute(url).value(); }

// A missing port becomes 80 and is always written out. The port may have at most five digits, so
// "00080" is read as 80 while "000080" is refused despite its equal value. The target limit of
// 1024 bytes includes the slash: "/" and 1023 letters fit, one more letter does not. A fragment is
// cut off before the target is checked, so the space in "#frag ment" does no harm, whereas a space
// in the path does.
TEST(HTTPEndpoint, ReadsAbsoluteHTTPURLsWithLiteralHostsOnly) {
    struct Case {
        const char* label;
        std::string url;
        std::optional<std::string> description;
    } cases[] = {
        {"path and port", "http://192.168.1.1:5000/rootDesc.xml", "http://192.168.1.1:5000/rootDesc.xml"},
        {"upper-case scheme", "HTTP://10.0.0.1/a", "http://10.0.0.1:80/a"},
        {"mixed-case scheme", "hTtP://10.0.0.1/a", "http://10.0.0.1:80/a"},
        {"no path, no port", "http://10.0.0.1", "http://10.0.0.1:80/"},
        {"only a query", "http://10.0.0.1?x=1", "http://10.0.0.1:80/?x=1"},
        {"a fragment dropped", "http://10.0.0.1/a#frag ment", "http://10.0.0.1:80/a"},
        {"a bracketed IPv6 host", "http://[fe80::1]:49152/d.xml", "http://[fe80::1]:49152/d.xml"},
        {"a bracketed IPv6 host without port", "http://[2001:db8::1]/", "http://[2001:db8::1]:80/"},
        {"5 digits with leading zeros", "http://10.0.0.1:00080/", "http://10.0.0.1:80/"},
        {"port 65535", "http://10.0.0.1:65535/", "http://10.0.0.1:65535/"},
        {"https", "https://10.0.0.1/", std::nullopt},
        {"one slash", "http:/10.0.0.1/", std::nullopt},
        {"only the scheme", "http://", std::nullopt},
        {"an empty port", "http://10.0.0.1:/", std::nullopt},
        {"port 0", "http://10.0.0.1:0/", std::nullopt},
        {"port 65536", "http://10.0.0.1:65536/", std::nullopt},
        {"6-digit port", "http://10.0.0.1:000080/", std::nullopt},
        {"a host name", "http://router.local/", std::nullopt},
        {"unbracketed IPv6", "http://fe80::1/", std::nullopt},
        {"bracketed IPv4", "http://[10.0.0.1]/", std::nullopt},
        {"bracketed IPv4-mapped IPv6", "http://[::ffff:10.0.0.1]/", std::nullopt},
        {"a zone identifier", "http://[fe80::1%25en0]/", std::nullopt},
        {"user information", "http://user@10.0.0.1/", std::nullopt},
        {"0.0.0.0", "http://0.0.0.0/", std::nullopt},
        {"::", "http://[::]/", std::nullopt},
        {"an unclosed bracket", "http://[fe80::1/", std::nullopt},
        {"junk after the bracket", "http://[fe80::1]x/", std::nullopt},
        {"leading white space", " http://10.0.0.1/", std::nullopt},
        {"a target of 1024 bytes", "http://10.0.0.1/" + std::string(1023, 'a'),
         "http://10.0.0.1:80/" + std::string(1023, 'a')},
        {"a target of 1025 bytes", "http://10.0.0.1/" + std::string(1024, 'a'), std::nullopt},
        {"a space in the target", "http://10.0.0.1/a b", std::nullopt},
        {"a tab in the target", "http://10.0.0.1/a\tb", std::nullopt},
        {"DEL in the target", "http://10.0.0.1/a\x7F", std::nullopt},
        {"non-ASCII in the target", "http://10.0.0.1/\xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(described(HTTPEndpoint::absolute(c.url)), c.description) << c.label;
}

// The rules that absolute applies to URLs also hold for endpoints built from parts: a specific
// address, a nonzero port, and a target that starts with a slash and has no fragment.
TEST(HTTPEndpoint, MakeEnforcesTheInvariant) {
    auto address = *InternetAddress::parse("10.0.0.1");
    EXPECT_TRUE(HTTPEndpoint::make(address, 80, "/"));
    EXPECT_FALSE(HTTPEndpoint::make(address, 0, "/"));
    EXPECT_FALSE(HTTPEndpoint::make(InternetAddress::anyIPv4, 80, "/"));
    EXPECT_FALSE(HTTPEndpoint::make(InternetAddress::anyIPv6, 80, "/"));
    EXPECT_FALSE(HTTPEndpoint::make(address, 80, "a"));
    EXPECT_FALSE(HTTPEndpoint::make(address, 80, "/a#b"));
}

// RFC 3986 section 5.4 with the base http://a/b/c/d;p?q on a literal host.
TEST(HTTPEndpoint, ResolvesReferencesAsRFC3986Does) {
    // The path is "/b/c/d;p" and the query "q". A reference such as "g" replaces what follows the
    // last slash, giving "/b/c/g"; "?y" keeps the path and replaces the query; "#s" keeps both.
    auto base = endpoint("http://10.0.0.1/b/c/d;p?q");
    // Surplus ".." segments stop at the root, so "../../../g" gives "/g". Dots inside a query stay
    // as they are, and an empty segment survives, as in "a//b/../c". The rows without a target are
    // refused outright: another scheme, "http:" without slashes, a reference starting with "//",
    // an empty or blank one, and one with an inner space.
    struct Case {
        std::string reference;
        std::optional<std::string> target;
    } cases[] = {
        {"g", "/b/c/g"},
        {"./g", "/b/c/g"},
        {"g/", "/b/c/g/"},
        {"/g", "/g"},
        {"?y", "/b/c/d;p?y"},
        {"g?y", "/b/c/g?y"},
        {"#s", "/b/c/d;p?q"},
        {"g#s", "/b/c/g"},
        {"g?y#s", "/b/c/g?y"},
        {";x", "/b/c/;x"},
        {"g;x", "/b/c/g;x"},
        {"g;x?y#s", "/b/c/g;x?y"},
        {".", "/b/c/"},
        {"./", "/b/c/"},
        {"..", "/b/"},
        {"../", "/b/"},
        {"../g", "/b/g"},
        {"../..", "/"},
        {"../../", "/"},
        {"../../g", "/g"},
        {"../../../g", "/g"},
        {"../../../../g", "/g"},
        {"/./g", "/g"},
        {"/../g", "/g"},
        {"g.", "/b/c/g."},
        {".g", "/b/c/.g"},
        {"g..", "/b/c/g.."},
        {"..g", "/b/c/..g"},
        {"./../g", "/b/g"},
        {"./g/.", "/b/c/g/"},
        {"g/./h", "/b/c/g/h"},
        {"g/../h", "/b/c/h"},
        {"g;x=1/./y", "/b/c/g;x=1/y"},
        {"g;x=1/../y", "/b/c/y"},
        {"g?y/./x", "/b/c/g?y/./x"},
        {"g?y/../x", "/b/c/g?y/../x"},
        {"g#s/./x", "/b/c/g"},
        {"a//b/../c", "/b/c/a//c"},
        {"g:h", std::nullopt},
        {"http:g", std::nullopt},
        {"//10.0.0.2/g", std::nullopt},
        {"", std::nullopt},
        {" \r\n", std::nullopt},
        {"g h", std::nullopt},
    };
    for (const auto& c : cases) {
        auto resolved = HTTPEndpoint::resolved(c.reference, base);
        // After this check the result and the expectation are either both present or both empty,
        // so one test of resolved is enough before both are dereferenced.
        ASSERT_EQ(resolved.has_value(), c.target.has_value()) << c.reference;
        if (!resolved) continue;
        EXPECT_EQ(resolved->target(), *c.target) << c.reference;
        // The targets in this table come from relative references, so the address and port have to
        // remain those of the base.
        EXPECT_EQ(resolved->address(), base.address()) << c.reference;
        EXPECT_EQ(resolved->port(), base.port()) << c.reference;
    }
}

// Blanks around a reference are trimmed here, although absolute refuses a leading blank. An
// absolute reference replaces the address and port of the base as well, so a service may live on
// another host. A reference starting with "//" is refused even when it names the same host.
TEST(HTTPEndpoint, ResolvesDescriptionServiceURLs) {
    auto description = endpoint("http://192.168.1.1:5000/upnp/IGD.xml");
    struct Case {
        std::string reference;
        std::optional<std::string> resolved;
    } cases[] = {
        {"control/WANIPConn1", "http://192.168.1.1:5000/upnp/control/WANIPConn1"},
        {"  /ctl/IPConn\r\n", "http://192.168.1.1:5000/ctl/IPConn"},
        {"../ctl", "http://192.168.1.1:5000/ctl"},
        {"http://192.168.1.2:80/other", "http://192.168.1.2:80/other"},
        {"HTTPS://192.168.1.1/ctl", std::nullopt},
        {"//192.168.1.1/ctl", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(described(HTTPEndpoint::resolved(c.reference, description)), c.resolved) << c.reference;
}

// The Host header leaves out port 80, while the description always shows the port. IPv6 addresses
// get brackets in both and are rewritten in their short lower-case form, so "FE80:0:0::1" becomes
// "fe80::1".
TEST(HTTPEndpoint, WritesHostHeaderAndDescription) {
    EXPECT_EQ(endpoint("http://10.0.0.1/x").hostHeader(), "10.0.0.1");
    EXPECT_EQ(endpoint("http://10.0.0.1:5000/x").hostHeader(), "10.0.0.1:5000");
    EXPECT_EQ(endpoint("http://[fe80::1]/x").hostHeader(), "[fe80::1]");
    EXPECT_EQ(endpoint("http://[fe80::1]:1900/x").hostHeader(), "[fe80::1]:1900");
    EXPECT_EQ(endpoint("http://10.0.0.1/x").description(), "http://10.0.0.1:80/x");
    EXPECT_EQ(endpoint("http://[FE80:0:0::1]:81/x").description(), "http://[fe80::1]:81/x");
}

TEST(HTTPHeaders, LooksNamesUpWithASCIILettersFolded) {
    HTTPHeaders headers({{"Content-Length", "5"}, {"X", "1"}, {"content-length", "6"}, {"\xC3\xA9", "e"}});
    // The index operator returns the first match, while values returns each match in the order of
    // the fields.
    EXPECT_EQ(headers["CONTENT-LENGTH"], "5");
    EXPECT_EQ(headers.values("content-length"), (std::vector<std::string>{"5", "6"}));
    // The two byte sequences are the lower-case and upper-case form of one accented letter in
    // UTF-8. Folding covers ASCII letters alone, so they do not match.
    EXPECT_EQ(headers["\xC3\x89"], std::nullopt);
    // The name is not trimmed before the lookup, so the leading blank prevents a match with "X".
    EXPECT_EQ(headers[" X"], std::nullopt);
    EXPECT_TRUE(headers.values("Y").empty());
}

}  // namespace
}  // namespace vantely
