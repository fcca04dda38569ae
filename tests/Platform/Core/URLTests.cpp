/*
 * Parses literal URLs and checks the optional result through its accessors. Well-formed text shows
 * how the parts are split and how a missing part differs from an empty one; malformed or overlong
 * text must give no value. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "Platform/Core/URL.hpp"

namespace vantely {
namespace {

TEST(URL, SplitsEveryComponent) {
    // The scheme comes back in lower case while the host keeps its spelling, and the path is
    // percent-decoded, so %20 becomes a space.
    auto url = URL::parse("HTTPS://me:pw@Example.com:8443/a%20b/c?x=1#frag-_8");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->user(), "me");
    EXPECT_EQ(url->password(), "pw");
    EXPECT_EQ(url->host(), "Example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a b/c");
    EXPECT_EQ(url->lastPathComponent(), "c");
    EXPECT_EQ(url->query(), "x=1");
    EXPECT_EQ(url->fragment(), "frag-_8");
}

TEST(URL, DistinguishesAbsentFromEmptyParts) {
    auto plain = URL::parse("https://host");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->portText() || plain->query() || plain->fragment() || plain->user());
    EXPECT_EQ(plain->path(), "");

    auto empties = URL::parse("https://host:/?#");
    ASSERT_TRUE(empties);
    // The bare colon leaves port text that is present but empty, so portText() has a value while
    // port() has none.
    EXPECT_EQ(empties->portText(), "");
    EXPECT_FALSE(empties->port());
    EXPECT_EQ(empties->query(), "");
    EXPECT_EQ(empties->fragment(), "");

    auto ipv6 = URL::parse("http://[::1]:80/");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host(), "::1");
    EXPECT_EQ(ipv6->port(), 80);

    auto app = URL::parse("vantely://join/6F9619FF-8B86-D011-B42D-00C04FC964FF#AQID");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->host(), "join");
    EXPECT_EQ(app->lastPathComponent(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
}

TEST(URL, RefusesMalformedText) {
    for (const char* bad : {"", "no-scheme", "1http://host", "https://ho st/", "https://host/a b", "https://host/%zz",
                            "https://host/%4", "https://host:80a/", "https://[::1/", "https://[::1]x/", "https://host/#a#b",
                            "https://host/\xC3\xA9", "https://host/<script>"}) {
        EXPECT_FALSE(URL::parse(bad).has_value()) << bad;
    }
    // Digits too large for a port do not fail the parse; only port() comes back empty.
    EXPECT_FALSE(URL::parse("https://host:99999")->port().has_value());
}

TEST(URL, RefusesTextLongerThanALink) {
    const std::string prefix = "https://host/";
    // Pads to an exact total: for 2048, the 13-character prefix is followed by 2035 letters. The
    // length must not be below 13, as the subtraction is unsigned.
    auto withLength = [&](std::size_t length) { return prefix + std::string(length - prefix.size(), 'a'); };
    auto longest = URL::parse(withLength(2048));
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->absoluteString().size(), 2048u);
    EXPECT_FALSE(URL::parse(withLength(2049)));
    EXPECT_FALSE(URL::parse(withLength(1 << 20)));
}

}  // namespace
}  // namespace vantely
