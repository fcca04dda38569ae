/*
 * Checks the text functions against small tables of UTF-8 strings and code points with known
 * Unicode answers. They treat malformed UTF-8 in two ways, and the tests fix which does what:
 * splitting into clusters, composing and case folding throw, while trimming, comparing and
 * validating give an answer. Functions that classify a single code point must also answer for
 * values that are no scalars, such as surrogates or 0x110000. Most tests walk a table and print
 * the case's name or code point on failure.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Text/Unicode.hpp"

namespace vantely::text {
namespace {

// Pads to at least four digits, so 0x9 prints as U+0009 and 0x110000 as U+110000. The longest
// result for 32 bits is ten characters and the terminator, which fits in the buffer.
std::string hexOf(char32_t scalar) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(scalar));
    return text;
}

struct ClusterCase {
    const char* name;
    std::string text;
    std::size_t clusters;
};

std::string repeated(std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

// Each unit is a thumb followed by one of five skin tone modifiers in turn: two scalars and eight
// bytes, but one cluster. 64 of them are 512 bytes, so counting bytes or scalars instead of
// clusters shows at once.
std::string skinTonedThumbs(std::size_t count) {
    const char* const tones[] = {"\U0001F3FB", "\U0001F3FC", "\U0001F3FD", "\U0001F3FE", "\U0001F3FF"};
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += std::string("\U0001F44D") + tones[i % 5];
    return text;
}

TEST(GraphemeClusters, CountsUserPerceivedCharacters) {
    // Regional indicators pair up from the left, so three of them make one flag and one left over,
    // 2 in all. The family is seven scalars, four people and three joiners, held together as 1. CR
    // LF counts once, which gives 3 for "a\r\nb".
    const ClusterCase cases[] = {
        {"empty", "", 0},
        {"ASCII", "hello", 5},
        {"CR LF is one", "a\r\nb", 3},
        {"e + combining acute", "e\u0301", 1},
        {"precomposed e acute", "\u00e9", 1},
        {"family joined with ZWJ", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1},
        {"two flags", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 2},
        {"three regional indicators", "\U0001F1EB\U0001F1F7\U0001F1E9", 2},
        {"64 skin-toned emoji", skinTonedThumbs(64), 64},
        {"Hangul syllable from jamo", "\u1100\u1161\u11A8", 1},
        {"many combining marks", "a" + repeated("\u0301", 10), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(graphemeClusterCount(c.text), c.clusters) << c.name;
}

TEST(GraphemeClusters, RefusesMalformedText) {
    EXPECT_THROW(graphemeClusterCount("\xC0\xAF"), std::invalid_argument);
    // The bad bytes lie after the single cluster asked for, so the whole text has to be checked,
    // not just the part returned.
    EXPECT_THROW(firstGraphemeClusters("ab\xC0\xAF", 1), std::invalid_argument);
}

TEST(GraphemeClusters, APrefixKeepsWholeClusters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::string prefix;
    };
    // Used twice in a row below: with no joiner between the two families there is a boundary, so a
    // count of 1 returns exactly one of them.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    const Case cases[] = {
        {"shorter than the count", "hello", 8, "hello"},
        {"exactly the count", "hello", 5, "hello"},
        {"ASCII cut", std::string(70, 'a'), 64, std::string(64, 'a')},
        {"nothing asked", "hello", 0, ""},
        {"combining marks stay with their base", "e\u0301e\u0301", 1, "e\u0301"},
        {"a joined family is one", family + family, 1, family},
        {"flags are pairs", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 1, "\U0001F1EB\U0001F1F7"},
        {"64 of 70 skin-toned emoji", skinTonedThumbs(70), 64, skinTonedThumbs(64)},
    };
    for (const auto& c : cases) EXPECT_EQ(firstGraphemeClusters(c.text, c.count), c.prefix) << c.name;
}

TEST(GraphemeClusters, SplitsTextIntoItsClusters) {
    using Clusters = std::vector<std::string_view>;
    // The clusters are views, so the text split must outlive them; the string literals here do.
    EXPECT_EQ(graphemeClusters(""), Clusters{});
    EXPECT_EQ(graphemeClusters("ab"), (Clusters{"a", "b"}));
    EXPECT_EQ(graphemeClusters("e\u0301x"), (Clusters{"e\u0301", "x"}));
    // CR holds on to a following LF only; the last CR has none and stands alone.
    EXPECT_EQ(graphemeClusters("\r\n\r"), (Clusters{"\r\n", "\r"}));
    EXPECT_EQ(graphemeClusters("\U0001F1E9\U0001F1EA\U0001F44D\U0001F3FD"),
              (Clusters{"\U0001F1E9\U0001F1EA", "\U0001F44D\U0001F3FD"}));
    EXPECT_THROW(graphemeClusters("a\xFF"), std::invalid_argument);
}

TEST(CanonicalComposition, ComposesToNormalisationFormC) {
    EXPECT_EQ(canonicalComposition("e\u0301"), "\u00e9");
    EXPECT_EQ(canonicalComposition("\u212B"), "\u00C5");  // a singleton decomposes and recomposes
    // The dot below has a lower combining class than the acute and is sorted before it. It then
    // composes with the a into U+1EA1, and the acute stays separate, as no single character holds
    // the three.
    EXPECT_EQ(canonicalComposition("a\u0301\u0323"), "\u1EA1\u0301");
    EXPECT_EQ(canonicalComposition("\uFB01"), "\uFB01");  // compatibility forms stay
    EXPECT_EQ(canonicalComposition(""), "");
    EXPECT_THROW(canonicalComposition("\xC0\xAF"), std::invalid_argument);
}

TEST(WhiteSpace, IsTheWhiteSpaceProperty) {
    // U+2000 and U+200A are the two ends of a run of spaces; U+200B, just past it, must be refused
    // below.
    const char32_t white[] = {U'\t', U'\n', 0x0B, 0x0C, U'\r', U' ', 0x85, 0xA0, 0x1680, 0x2000,
                              0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t scalar : white) EXPECT_TRUE(isWhiteSpace(scalar)) << hexOf(scalar);
    // Controls and formats beside them that are no white space.
    const char32_t other[] = {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x7F, 0x200B, 0xFEFF, U'a', 0x110000};
    for (char32_t scalar : other) EXPECT_FALSE(isWhiteSpace(scalar)) << hexOf(scalar);
}

TEST(WhiteSpace, TrimsBothEndsOnly) {
    // Works by whole scalars from both ends and leaves inner spaces, as in "a b". Malformed bytes
    // stop the trimming instead of throwing. In the last case E2 80 begins the encoding of U+2028,
    // but without its third byte it is not that separator, so only the space goes.
    const std::pair<std::string, std::string> cases[] = {
        {"  host \n", "host"},
        {"\u2028\u3000a b\u0085\u00a0", "a b"},
        {" \t\r\n", ""},
        {"", ""},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is a format, not white space
        {" \xFF ", "\xFF"},                     // malformed bytes are no white space
        {"\xE2\x80 ", "\xE2\x80"},            // a cut-off sequence at the end stays
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimmingWhiteSpace(text), trimmed) << text;
}

TEST(UTF8, RefusesMalformedSequences) {
    // Each entry is bad in its own way. C0 AF would give "/" to a lenient decoder, though "/" must
    // be the single byte 2F. ED A0 80 would be U+D800, a surrogate, and F4 90 80 80 would be
    // U+110000, one past the last code point.
    const std::pair<const char*, std::string> cases[] = {
        {"overlong slash", "\xC0\xAF"},
        {"overlong NUL", "\xC0\x80"},
        {"overlong three bytes", "\xE0\x80\xAF"},
        {"overlong four bytes", "\xF0\x80\x80\xAF"},
        {"high surrogate", "\xED\xA0\x80"},
        {"low surrogate", "\xED\xBF\xBF"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
        {"5-byte lead", "\xF8\x88\x80\x80\x80"},
        {"lone continuation", "a\x80"},
        {"truncated two bytes", "\xC3"},
        {"truncated three bytes", "abc\xE2\x82"},
        {"truncated four bytes", "\xF0\x9F\x98"},
        {"invalid byte 0xFF", "\xFF"},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_FALSE(isValidUTF8(text)) << name;
        EXPECT_FALSE(scalars(text).has_value()) << name;
    }
}

TEST(UTF8, DecodesWellFormedText) {
    EXPECT_TRUE(isValidUTF8(""));
    // The length is given because the constructor would otherwise stop at the NUL and test only
    // "a".
    EXPECT_TRUE(isValidUTF8(std::string("a\0b", 3)));
    // Covers encodings of one, two, three and four bytes, and the highest code point.
    EXPECT_EQ(scalars("a\u00e9\u20ac\U0001F600\U0010FFFF"), std::u32string(U"a\u00e9\u20ac\U0001F600\U0010FFFF"));
}

TEST(CanonicalEquivalence, ComparesDecomposedForms) {
    EXPECT_TRUE(canonicallyEquivalent("\u00e9", "e\u0301"));
    EXPECT_TRUE(canonicallyEquivalent("caf\u00e9", "cafe\u0301"));
    // Combining marks of different classes may come in either order.
    EXPECT_TRUE(canonicallyEquivalent("a\u0323\u0301", "a\u0301\u0323"));
    EXPECT_TRUE(canonicallyEquivalent("\u212B", "\u00C5"));  // Angstrom sign and A with ring
    EXPECT_FALSE(canonicallyEquivalent("e", "e\u0301"));
    // Compatibility forms are not canonically equivalent.
    EXPECT_FALSE(canonicallyEquivalent("\uFB01", "fi"));
}

TEST(CanonicalEquivalence, MalformedTextComparesByBytes) {
    EXPECT_TRUE(canonicallyEquivalent("\xC0\xAF", "\xC0\xAF"));
    // A decoder that accepted the overlong form would read "/" on both sides and call them equal.
    EXPECT_FALSE(canonicallyEquivalent("\xC0\xAF", "/"));
    // Replacing bad bytes with U+FFFD before comparing would make these two the same, hence the
    // comparison by bytes.
    EXPECT_FALSE(canonicallyEquivalent("\xFF", "\xFE"));
}

TEST(ControlOrFormat, ClassifiesByGeneralCategory) {
    const char32_t controlOrFormat[] = {U'\t', U'\n', 0x7F, 0x85, 0xAD, 0x200B, 0x200C, 0x200D, 0x200E,
                                        0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067,
                                        0x2068, 0x2069, 0xFEFF, 0x00, 0x1F};
    for (char32_t scalar : controlOrFormat) EXPECT_TRUE(isControlOrFormat(scalar)) << hexOf(scalar);

    // Letters, digits, spaces, emoji, a combining mark, a surrogate and a value past U+10FFFF.
    const char32_t other[] = {U'a', U'Z', U' ', U'0', 0xE9, 0x4E2D, 0x1F600, 0x1F44D, 0xA0, 0x301, 0xD800, 0x110000};
    for (char32_t scalar : other) EXPECT_FALSE(isControlOrFormat(scalar)) << hexOf(scalar);
}

TEST(Unprintable, SeparatorsControlsFormatsSurrogatesPrivateUseAndUnassigned) {
    // Of the separators only the line and paragraph ones are listed here; the space and the
    // no-break space are expected to be printable below. 0x378 stands for unassigned code points,
    // so a Unicode version that assigned it would change this result.
    const char32_t unprintable[] = {U'\n', 0x7F, 0x2028, 0x2029, 0x200B, 0x202E, 0xD800, 0xE000, 0xF0000, 0x378, 0x110000};
    for (char32_t scalar : unprintable) EXPECT_TRUE(isUnprintable(scalar)) << hexOf(scalar);
    const char32_t printable[] = {U'a', U' ', 0xA0, 0x301, 0x4E2D, 0x1F600, 0x2026};
    for (char32_t scalar : printable) EXPECT_FALSE(isUnprintable(scalar)) << hexOf(scalar);
}

TEST(AppendUTF8, EncodesScalarsAndSkipsNonScalars) {
    std::string out;
    for (char32_t scalar : {char32_t{U'a'}, char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0xD800},
                            char32_t{0x110000}})
        appendUTF8(out, scalar);
    // The four scalars take 1, 2, 3 and 4 bytes, ten in all, each added to what out already holds.
    // The surrogate and 0x110000 leave it untouched and raise no error.
    EXPECT_EQ(out, "a\u00e9\u20ac\U0001F600");
}

struct CaseFoldingCase {
    const char* name;
    std::string text;
    std::string folded;
};

TEST(CaseFolding, FoldsLetterCaseAlone) {
    const CaseFoldingCase cases[] = {
        {"ASCII capitals", "README.ME", "readme.me"},
        {"digits and punctuation stay", "A-1_b.2", "a-1_b.2"},
        {"full folding of sharp s", "Stra\u00DFe", "strasse"},
        {"final and medial sigma agree", "\u03A3\u03B1\u03C2", "\u03C3\u03B1\u03C3"},
        {"precomposed capital stays precomposed", "\u00C9t\u00C9", "\u00E9t\u00E9"},
        {"decomposed capital stays decomposed", "E\u0301", "e\u0301"},
        {"fullwidth letters stay fullwidth", "\uFF21", "\uFF41"},
        {"capital I with dot above", "\u0130", "i\u0307"},
        {"outside the basic plane", "\U00010400", "\U00010428"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(caseFolded(c.text), c.folded) << c.name;
    EXPECT_THROW(caseFolded("A\xFF"), std::invalid_argument);
}

}  // namespace
}  // namespace vantely::text
