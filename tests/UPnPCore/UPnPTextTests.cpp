/*
 * Exercises the byte-level text helpers and the service type parser that takes its input as text.
 * The text tests fix which bytes are trimmed, replaced, split on, folded or escaped, so that input
 * in a bad encoding still has one defined result. The service type tests then follow a string
 * through parse, which either yields nothing or a value whose kind and version are read from its
 * URN, and also build a URN from a kind and a version.
 */
#include <gtest/gtest.h>

#include "UPnPCore/UPnPServiceType.hpp"
#include "UPnPCore/UPnPText.hpp"

namespace vantely {
namespace {

// Gives the pieces as owned strings, so each expectation is a plain list. No lines at all and one
// empty line stay distinguishable.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    for (auto line : splitLines(viewOf(text))) lines.emplace_back(vantely::textOf(line));
    return lines;
}

TEST(UPnPText, TrimsOnlyTabLineFeedCarriageReturnAndSpace) {
    EXPECT_EQ(trimmedText(" \t\r\n a b \n\t\r "), "a b");
    // Vertical tab and form feed are kept, although isspace in the C locale counts them as white
    // space.
    EXPECT_EQ(trimmedText("\va\f"), "\va\f");
    // The literals are split because a hex escape takes every hex digit that follows, so \xFFb
    // would be read as one escape. The result also shows that trimming decodes: the byte FF comes
    // out as U+FFFD, which is EF BF BD.
    EXPECT_EQ(trimmedText(" a\xFF"
                          "b "),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(trimmedText("   "), "");
}

TEST(UPnPText, DecodesInvalidUTF8WithOneReplacementPerMaximalSubpart) {
    // One replacement stands for the longest prefix that could still have become a valid sequence.
    // E2 82 is such a prefix, so it gives one replacement and the z survives. ED cannot be
    // followed by A0, so each of the three surrogate bytes gets its own, and F4 90 80 80 gives
    // four for the same reason.
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"valid text stays", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
        {"a stray continuation", "\x80", "\xEF\xBF\xBD"},
        {"a truncated three-byte sequence", "\xE2\x82z", "\xEF\xBF\xBDz"},
        {"an overlong two-byte form, byte by byte", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodedText(viewOf(c.bytes)), c.text) << c.label;
}

TEST(UPnPText, SplitsLinesAtLineFeedsDroppingTheCarriageReturnOfNonEmptyLines) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(linesOf("a\r\nb\nc"), (Lines{"a", "b", "c"}));
    // The last line feed ends the second line and does not open a third.
    EXPECT_EQ(linesOf("a\r\n\r\n"), (Lines{"a", ""}));
    EXPECT_EQ(linesOf("\n"), (Lines{""}));
    // Without a line feed after it, the carriage return is part of the text.
    EXPECT_EQ(linesOf("abc\r"), (Lines{"abc\r"}));
    EXPECT_EQ(linesOf("a\n\nb"), (Lines{"a", "", "b"}));
    EXPECT_TRUE(linesOf("").empty());
}

TEST(UPnPText, ComparesNamesWithOnlyASCIILettersFolded) {
    EXPECT_TRUE(asciiCaseInsensitiveEquals("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(asciiCaseInsensitiveEquals("Content-Length", "Content-Lengths"));
    // Both this pair and the next differ by 0x20 in one byte (A9 and 89, 5B and 7B), so a fold
    // that sets that bit without checking for a letter would wrongly match them.
    EXPECT_FALSE(asciiCaseInsensitiveEquals("\xC3\xA9", "\xC3\x89"));  // é and É
    EXPECT_FALSE(asciiCaseInsensitiveEquals("[", "{"));
}

TEST(UPnPText, EscapesTheFiveXMLCharacters) {
    // The ampersands written by the escaping are not escaped again, and the tab passes through
    // unchanged.
    EXPECT_EQ(xmlEscaped("<&''>\"ab 12\t"), "&lt;&amp;&apos;&apos;&gt;&quot;ab 12\t");
}

TEST(UPnPServiceType, AcceptsTrimmedVisibleASCIITokensUpTo256Bytes) {
    // Trimming comes before the other checks, so line breaks around a token are accepted while a
    // space inside it is not. The length limit is inclusive: 256 bytes pass and 257 do not.
    struct Case {
        const char* label;
        std::string text;
        std::optional<std::string> urn;
    } cases[] = {
        {"the forum's URN", "urn:schemas-upnp-org:service:WANIPConnection:2",
         "urn:schemas-upnp-org:service:WANIPConnection:2"},
        {"surrounded by blanks and line breaks", " \r\n urn:x:1\t\n", "urn:x:1"},
        {"empty", "", std::nullopt},
        {"blanks only", " \n ", std::nullopt},
        {"an inner space", "urn:a b", std::nullopt},
        {"a control character", "urn:a\x01", std::nullopt},
        {"DEL", "urn:a\x7F", std::nullopt},
        {"non-ASCII", "urn:\xC3\xA9", std::nullopt},
        {"256 bytes", std::string(256, 'a'), std::string(256, 'a')},
        {"257 bytes", std::string(257, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        auto type = UPnPServiceType::parse(c.text);
        // Stops the test on a mismatch, so c.urn is known to hold a value when it is dereferenced
        // below.
        ASSERT_EQ(type.has_value(), c.urn.has_value()) << c.label;
        if (type) {
            EXPECT_EQ(type->urn(), *c.urn) << c.label;
        }
    }
}

TEST(UPnPServiceType, ReadsKindAndVersionFromTheURN) {
    using Kind = UPnPServiceType::Kind;
    // Kind and version are judged separately: a bad version leaves the kind intact, as with 1a.
    // Leading zeros are accepted up to four digits, so 0002 reads as 2 while 00002 gives no
    // version. Names match by exact case, and a URN that lacks the version part altogether falls
    // back to other.
    struct Case {
        std::string urn;
        Kind kind;
        std::optional<std::uint32_t> version;
    } cases[] = {
        {"urn:schemas-upnp-org:service:WANIPConnection:2", Kind::wanIPConnection, 2},
        {"urn:schemas-upnp-org:service:WANPPPConnection:1", Kind::wanPPPConnection, 1},
        {"urn:schemas-upnp-org:service:WANIPv6FirewallControl:1", Kind::wanIPv6FirewallControl, 1},
        {"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1", Kind::wanCommonInterfaceConfig, 1},
        {"urn:schemas-upnp-org:service:Layer3Forwarding:1", Kind::layer3Forwarding, 1},
        {"urn:schemas-upnp-org:service:wanipconnection:1", Kind::other, 1},
        {"urn:schemas-upnp-org:service:WANIPConnection", Kind::other, std::nullopt},
        {"urn:schemas-upnp-org:service:WANIPConnection:0002", Kind::wanIPConnection, 2},
        {"urn:schemas-upnp-org:service:WANIPConnection:00002", Kind::wanIPConnection, std::nullopt},
        {"urn:schemas-upnp-org:service:WANIPConnection:1a", Kind::wanIPConnection, std::nullopt},
        {"urn:schemas-upnp-org:service:WANIPConnection:", Kind::wanIPConnection, std::nullopt},
        {"token", Kind::other, std::nullopt},
    };
    for (const auto& c : cases) {
        auto type = UPnPServiceType::parse(c.urn);
        ASSERT_TRUE(type) << c.urn;
        EXPECT_EQ(type->kind(), c.kind) << c.urn;
        EXPECT_EQ(type->version(), c.version) << c.urn;
        EXPECT_EQ(type->isConnectionService(), c.kind == Kind::wanIPConnection || c.kind == Kind::wanPPPConnection)
            << c.urn;
    }
}

TEST(UPnPServiceType, BuildsTheForumURNOfAKind) {
    EXPECT_EQ(UPnPServiceType(UPnPServiceType::Kind::wanIPConnection, 2).urn(),
              "urn:schemas-upnp-org:service:WANIPConnection:2");
    // A kind without a forum name is written as Unknown, which reads back as other.
    EXPECT_EQ(UPnPServiceType(UPnPServiceType::Kind::other, 1).urn(), "urn:schemas-upnp-org:service:Unknown:1");
    EXPECT_EQ(UPnPServiceType(UPnPServiceType::Kind::other, 1).kind(), UPnPServiceType::Kind::other);
}

}  // namespace
}  // namespace vantely
