/*
 * Pins down the lenient XML reader: its limits, its recovery from broken markup, its handling of
 * references, its lookups and its behaviour on very deep input. Documents go through a small
 * helper that returns a nameless node with the root element as its child, and a second helper
 * turns a thrown scan failure into a value so that one table can mix good and bad input. The
 * recovery cases compare whole element trees, so an extra child or stray text fails them as well.
 */
#include <gtest/gtest.h>

#include "UPnPCore/LenientXML.hpp"

namespace vantely {
namespace {

using LenientXML::Element;

// In order: document bytes, nesting depth, element count and text bytes per element. The sizes in
// the limit table are built around these four numbers, so changing one means changing its rows.
constexpr XMLLimits smallXMLLimits{256, 3, 5, 8};

Element parsedXML(std::string_view document, const XMLLimits& limits = XMLLimits::gateway()) {
    return LenientXML::parse(viewOf(document), limits);
}

// Nothing returned means the document parsed. Other exception types pass through and fail the test
// instead of being mistaken for a limit.
std::optional<XMLScanError> xmlFailureOf(std::string_view document, const XMLLimits& limits) {
    try {
        parsedXML(document, limits);
    } catch (const XMLScanFailure& failure) {
        return failure.code();
    }
    return std::nullopt;
}

Element leaf(std::string name, std::string text = {}) { return {std::move(name), {}, std::move(text)}; }

/// The text of the root element's first child named `name`.
std::string resolvedTextOf(std::string_view document, std::string_view name = "a") {
    auto root = parsedXML(document);
    // `root` holds the nameless document node, so a top-level <a> is itself a descendant and is
    // found.
    const auto* found = root.descendant(name);
    // The marker keeps a missing element apart from one whose text is empty.
    return found ? found->text : "<absent>";
}

TEST(LenientXML, HonoursEachLimitExactlyMetAndOneOver) {
    struct Case {
        const char* label;
        std::string document;
        std::optional<XMLScanError> failure;
    } cases[] = {
        {"256 bytes", "<a/>" + std::string(252, ' '), std::nullopt},
        {"257 bytes, well formed", "<a/>" + std::string(253, ' '), XMLScanError::tooLarge},
        {"depth 3", "<a><b><c/></b></a>", std::nullopt},
        {"depth 4", "<a><b><c><d/></c></b></a>", XMLScanError::tooDeep},
        {"5 elements", "<a><b/><b/><b/><b/></a>", std::nullopt},
        {"6 elements, self-closing counted", "<a><b/><b/><b/><b/><b/></a>", XMLScanError::tooManyElements},
        {"8 text bytes", "<a>12345678</a>", std::nullopt},
        {"9 text bytes", "<a>123456789</a>", XMLScanError::textTooLong},
        {"8 bytes across a comment", "<a>1234<!-- -->5678</a>", std::nullopt},
        {"9 bytes across a child", "<a>12345<b/>6789</a>", XMLScanError::textTooLong},
        {"references count before resolution", "<a>&amp;&amp;</a>", XMLScanError::textTooLong},
        {"CDATA taking the text past the limit", "<a>1234<![CDATA[56789]]></a>", XMLScanError::textTooLong},
        {"CDATA at the limit", "<a>1234<![CDATA[5678]]></a>", std::nullopt},
        {"text outside the root never counts", std::string(100, 'x') + "<a/>" + std::string(100, 'y'), std::nullopt},
        {"a stray < counts as text", "<a>12345678< </a>", XMLScanError::textTooLong},
    };
    // Limits are inclusive: "<a/>" is 4 bytes, so 252 blanks make 256 and pass, and one more
    // fails. The root counts as depth 1 and as one element. Text is measured as written, so
    // "&amp;&amp;" counts 10 bytes although it resolves to 2, and pieces split by a comment, child
    // or CDATA section are added together.
    for (const auto& c : cases) EXPECT_EQ(xmlFailureOf(c.document, smallXMLLimits), c.failure) << c.label;
}

TEST(LenientXML, ReadsLocalNamesNestingAndOwnText) {
    // The end tag of Body lacks the prefix of its start tag yet closes it, since only local names
    // are compared.
    auto document = parsedXML("<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"x\"><s:Body> one <u:Go>x</u:Go> two </Body></s:Envelope>");
    // The outer empty name is the document node. Body's own text is " one " joined to " two ",
    // which leaves two blanks where the child stood.
    Element expected{"", {{"Envelope", {{"Body", {leaf("Go", "x")}, " one  two "}}, ""}}, ""};
    EXPECT_EQ(document, expected);
    // Trimming touches only the ends; the inner double blank stays.
    EXPECT_EQ(document.descendant("Body")->trimmedText(), "one  two");
}

TEST(LenientXML, RecoversFromSloppyMarkup) {
    struct Case {
        const char* label;
        std::string document;
        Element root;
    } cases[] = {
        {"a missing end tag closed by the parent's", "<r><a>t<b>u</r>", {"r", {{"a", {leaf("b", "u")}, "t"}}, ""}},
        {"a stray end tag ignored", "<r>x</q>y</r>", {"r", {}, "xy"}},
        {"open elements closed at the end", "<r><a>t", {"r", {leaf("a", "t")}, ""}},
        {"a > inside a quoted attribute", "<r a='>' b=\">\">x</r>", {"r", {}, "x"}},
        {"empty-element tags", "<r><a/><b /></r>", {"r", {leaf("a"), leaf("b")}, ""}},
        {"a quoted / is not self-closing", "<r><a x=\"/\">t</a></r>", {"r", {leaf("a", "t")}, ""}},
        {"declarations skipped", "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e \"<x>\">]><!-- c --><r>x</r>",
         {"r", {}, "x"}},
        {"text around a comment joined", "<r>a<!-- c -->b</r>", {"r", {}, "ab"}},
        {"a reference cut by a comment", "<r>&am<!-- -->p;</r>", {"r", {}, "&amp;"}},
        {"CDATA kept as it is", "<r><![CDATA[<&amp;>]]></r>", {"r", {}, "<&amp;>"}},
        {"CDATA outside the root dropped", "<![CDATA[x]]><r/>", {"r", {}, ""}},
        {"a < and blank kept as text", "<r>a < b</r>", {"r", {}, "a < b"}},
        {"an end tag with another prefix", "<s:r>x</t:r>", {"r", {}, "x"}},
        {"an unterminated comment", "<r>x<!-- y", {"r", {}, "x"}},
        {"an unterminated CDATA section", "<r><![CDATA[abc", {"r", {}, "abc"}},
        {"an unterminated tag", "<r><a b='c", {"r", {leaf("a")}, ""}},
        {"invalid UTF-8", "<r\xFF>\xC3</r\xFF>", {"r\xEF\xBF\xBD", {}, "\xEF\xBF\xBD"}},
        {"a byte-order mark before the root", "\xEF\xBB\xBF<r/>", {"r", {}, ""}},
    };
    for (const auto& c : cases) {
        auto document = parsedXML(c.document);
        // Guards `front()` below, and also shows that declarations, comments, a byte-order mark
        // and text outside the root add no sibling nodes.
        ASSERT_EQ(document.children.size(), 1u) << c.label;
        // In "<r><a>t<b>u</r>" the end tag of r closes b and a on the way, while "</q>" matches no
        // open element and is dropped, joining x and y. A reference split by a comment comes out
        // as the literal text "&amp;", so joining the pieces must not trigger another round of
        // resolution.
        EXPECT_EQ(document.children.front(), c.root) << c.label;
    }
}

TEST(LenientXML, ResolvesOnlyWellFormedReferences) {
    struct Case {
        std::string text;
        std::string resolved;
    } cases[] = {
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&#65;&#x41;&#X41;&#x0041;", "AAAA"},
        {"&#9;", "\t"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#99999999999;", "&#99999999999;"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#12a;", "&#12a;"},
        {"&LT;", "&LT;"},
        {"&nbsp;", "&nbsp;"},
        {"&amp", "&amp"},
        {"&#00000000065;", "&#00000000065;"},
        {"&#0000000065;", "&#0000000065;"},
        {"&#000000065;", "A"},
        {"&&amp;", "&&"},
    };
    // Whatever cannot be resolved stays exactly as written: unknown or upper-case names, a missing
    // semicolon, zero, the surrogate D800, and 110000, one past the last code point. Too many
    // leading zeros also leave a reference alone, even when its value is valid. In "&&amp;" the
    // first ampersand is plain text and the rest resolves, giving "&&".
    for (const auto& c : cases) EXPECT_EQ(resolvedTextOf("<a>" + c.text + "</a>"), c.resolved) << c.text;
}

TEST(LenientXML, LooksElementsUpInDocumentOrder) {
    auto document = parsedXML("<r><a><x>1</x></a><x>2</x><b><c/><d/></b></r>");
    EXPECT_EQ(document.name, "");
    EXPECT_EQ(document.text, "");
    EXPECT_EQ(document.child("r")->name, "r");
    // `child` looks one level down only, and both x elements lie below r.
    EXPECT_EQ(document.child("x"), nullptr);
    // Document order beats depth: the x nested in a comes before the shallower one.
    EXPECT_EQ(document.descendant("x")->text, "1");
    EXPECT_EQ(document.lastDescendant("x")->text, "2");
    EXPECT_EQ(document.descendant("R"), nullptr);
    std::vector<std::string> leaves;
    for (const auto* each : document.leafDescendants()) leaves.push_back(each->name);
    // Elements with children, here r, a and b, are left out.
    EXPECT_EQ(leaves, (std::vector<std::string>{"x", "x", "c", "d"}));
    // An element is not its own descendant.
    EXPECT_EQ(document.child("r")->descendant("r"), nullptr);
}

TEST(LenientXML, ReadsADeepDocumentWithoutRecursing) {
    // Depth and element count are both met exactly by 20000 open tags; at 3 bytes each they take
    // 60000 bytes, far below the size limit.
    XMLLimits deep{1 << 20, 20000, 20000, 16};
    std::string document;
    for (int i = 0; i < 20000; ++i) document += "<a>";
    auto parsedDocument = LenientXML::parse(viewOf(document), deep);
    EXPECT_EQ(parsedDocument.descendants().size(), 20000u);
    // The element limit is raised to 20001 so that the extra tag can break only the depth limit,
    // which makes the expected error unambiguous.
    EXPECT_EQ(xmlFailureOf(document + "<a>", {1 << 20, 20000, 20001, 16}), XMLScanError::tooDeep);
}

}  // namespace
}  // namespace vantely
