/*
 * Runs one table of formats through two layers. The first test calls formatLinkText directly,
 * where a misfit gives an empty optional. The second writes the same formats to a JSON file, loads
 * it with LinkStrings and expects the key in place of that empty result. The last test covers a
 * table with no texts at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/LinkTextFormat.hpp"
#include "tests/support/Subprocess.hpp"

// Format texts: each positional specifier takes the argument it names, of
// the type it names; anything else shows the key, never a half-formatted or
// printf-interpreted text.

namespace vantely {
namespace {

namespace fs = std::filesystem;

struct LinkStringsFormatCase {
    // Serves as the failure trace and as the end of the JSON key, so two cases must not share a
    // label.
    const char* label;
    std::string format;
    std::vector<LinkTextArgument> arguments;
    /// Nothing: the format does not fit its arguments and the key shows.
    std::optional<std::string> formatted;
};

// A fit is all or nothing: "%1$d of %2$d" with 1 and the string two gives no text, although the
// first specifier matches. Arguments may go unused or be used twice, and an inserted string is not
// scanned again, so "100%d %1$@" comes out unchanged. Numbers aren't converted between types
// either, so the integer 3 is refused for "%1$.1f". Precision may have two digits, as .12 shows,
// but .18 is too large.
std::vector<LinkStringsFormatCase> linkStringsFormatCases() {
    using Arguments = std::vector<LinkTextArgument>;
    // The helpers fix the argument's type at the call, so i(3) and d(3.0) remain distinct even
    // though the values are equal.
    const auto i = [](std::int64_t value) { return LinkTextArgument(value); };
    const auto s = [](const char* value) { return LinkTextArgument(std::string(value)); };
    const auto d = [](double value) { return LinkTextArgument(value); };
    return {
        {"plain", "No specifiers here", {}, "No specifiers here"},
        {"plainWithUnusedArgument", "Nothing to fill", Arguments{i(1)}, "Nothing to fill"},
        {"integer", "%1$d connected", Arguments{i(3)}, "3 connected"},
        {"negativeInteger", "%1$d", Arguments{i(-42)}, "-42"},
        {"largestInteger", "%1$d", Arguments{i(INT64_MAX)}, "9223372036854775807"},
        {"string", "Version %1$@ is available.", Arguments{s("2.1")}, "Version 2.1 is available."},
        {"stringKeepsPercent", "%1$@", Arguments{s("100%d %1$@")}, "100%d %1$@"},
        {"doubleWithPrecision", "%1$.1f ms", Arguments{d(12.34)}, "12.3 ms"},
        {"doubleWithNoDigits", "%1$.0f", Arguments{d(7.4)}, "7"},
        {"doubleWithDefaultPrecision", "%1$f", Arguments{d(1.5)}, "1.500000"},
        {"doubleWithTwoDigitPrecision", "%1$.12f", Arguments{d(0.5)}, "0.500000000000"},
        {"negativeDouble", "%1$.2f", Arguments{d(-0.126)}, "-0.13"},
        {"powerOfTwo", "%1$.0f", Arguments{d(1267650600228229401496703205376.0)}, "1267650600228229401496703205376"},
        {"twoDoubles", "Up %1$.1f · down %2$.1f Mbit/s", Arguments{d(94.26), d(980.04)},
         "Up 94.3 · down 980.0 Mbit/s"},
        {"doubleAndInteger", "%1$.1f ms (median of %2$d)", Arguments{d(8.26), i(12)}, "8.3 ms (median of 12)"},
        {"reordered", "%2$@ comes before %1$d", Arguments{i(7), s("Text")}, "Text comes before 7"},
        {"repeated", "%1$d and %1$d", Arguments{i(5)}, "5 and 5"},
        {"skipsAnArgument", "%2$@", Arguments{i(1), s("second")}, "second"},
        {"percent", "100%% sure", {}, "100% sure"},
        {"percentAfterSpecifier", "%1$d%%", Arguments{i(50)}, "50%"},
        {"onlyPercents", "%%%%", {}, "%%"},
        {"integerForString", "%1$@", Arguments{i(3)}, std::nullopt},
        {"stringForInteger", "%1$d", Arguments{s("3")}, std::nullopt},
        {"doubleForInteger", "%1$d", Arguments{d(3.0)}, std::nullopt},
        {"integerForDouble", "%1$.1f", Arguments{i(3)}, std::nullopt},
        {"stringForDouble", "%1$f", Arguments{s("3.0")}, std::nullopt},
        {"secondArgumentMismatched", "%1$d of %2$d", Arguments{i(1), s("two")}, std::nullopt},
        {"indexPastTheArguments", "%2$d", Arguments{i(1)}, std::nullopt},
        {"indexWithoutArguments", "%1$d connected", {}, std::nullopt},
        {"indexZero", "%0$d", Arguments{i(1)}, std::nullopt},
        {"indexTooLargeToCount", "%99999999999999999999999$d", Arguments{i(1)}, std::nullopt},
        {"unknownSpecifier", "%1$s", Arguments{s("x")}, std::nullopt},
        {"unknownHexSpecifier", "%1$x", Arguments{i(255)}, std::nullopt},
        {"writesCount", "%1$n", Arguments{i(0)}, std::nullopt},
        {"notPositional", "%d connected", Arguments{i(3)}, std::nullopt},
        {"notPositionalString", "%@", Arguments{s("x")}, std::nullopt},
        {"printfStyle", "%s%s%s%s", {}, std::nullopt},
        {"missingDollar", "%1d", Arguments{i(1)}, std::nullopt},
        {"missingConversion", "%1$ connected", Arguments{i(1)}, std::nullopt},
        {"endsAfterPosition", "%1$", Arguments{i(1)}, std::nullopt},
        {"endsAfterIndex", "%1", Arguments{i(1)}, std::nullopt},
        {"precisionTooLarge", "%1$.18f", Arguments{d(1.0)}, std::nullopt},
        {"precisionWithoutDigits", "%1$.f", Arguments{d(1.0)}, std::nullopt},
        {"precisionOnInteger", "%1$.1d", Arguments{i(1)}, std::nullopt},
        {"endsAfterPrecision", "%1$.1", Arguments{d(1.0)}, std::nullopt},
        {"trailingLonePercent", "50%", {}, std::nullopt},
        {"loneSpecifierPercent", "%", {}, std::nullopt},
        {"oddPercents", "%%%", {}, std::nullopt},
        {"percentBeforeSpace", "50% off", {}, std::nullopt},
    };
}

TEST(LinkStringsFormat, EachSpecifierTakesItsArgumentOrNothingIsFormatted) {
    for (const auto& entry : linkStringsFormatCases()) {
        SCOPED_TRACE(entry.label);
        // Comparing optionals covers both outcomes: the exact text for a fit and an empty result
        // for a misfit.
        EXPECT_EQ(formatLinkText(entry.format, entry.arguments), entry.formatted);
    }
    // The longest a double gets: every integer digit and the most after the point.
    const std::vector<LinkTextArgument> largest{std::numeric_limits<double>::max()};
    const auto formatted = formatLinkText("%1$.17f", largest);
    // The size check dereferences the result, so the test has to stop here if nothing was
    // formatted.
    ASSERT_TRUE(formatted.has_value());
    // The largest double has 309 digits before the point, and 17 is the highest precision
    // accepted, as .18 is refused in the table. With the point that makes 327 characters, so a
    // shorter limit on the output would show up here.
    EXPECT_EQ(formatted->size(), 309u + 1u + 17u);
}

// Every case's format as the text of the key "format.<label>".
TEST(LinkStringsFormat, AFormatThatDoesNotFitShowsItsKey) {
    testing::TemporaryDirectory root;
    // Rebuilds the layout that load reads: the bundle folder with Localizable/en.json inside it.
    const auto directory = fs::path(root.path()) / LinkStrings::bundle.folderName();
    fs::create_directories(directory / "Localizable");
    const auto cases = linkStringsFormatCases();
    nlohmann::json texts = nlohmann::json::object();
    for (const auto& entry : cases) {
        texts["format." + std::string(entry.label)] = entry.format;
    }
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before load opens it. Keeping it in a variable could leave the text unwritten at that
    // point.
    std::ofstream(directory / "Localizable" / "en.json", std::ios::binary) << texts.dump();
    const auto strings = LinkStrings::load(directory, "en");
    // A repeated label would overwrite its earlier entry in the JSON object and leave fewer texts
    // than cases, so this also guards the uniqueness of the labels.
    ASSERT_EQ(strings.size(), cases.size());
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        const auto key = "format." + std::string(entry.label);
        // Where the table expects nothing, the key takes its place: for "integerForString" the
        // result is format.integerForString.
        EXPECT_EQ(strings.format(key, entry.arguments), entry.formatted.value_or(key));
    }
}

// A default LinkStrings has no texts, so each lookup misses. The second key is itself a valid
// format for the integer 3, and getting "%1$d" back instead of "3" proves that a missing key is
// returned as it is and never formatted.
TEST(LinkStringsFormat, AKeyWithoutATextShowsItselfWhateverTheArguments) {
    const LinkStrings strings;
    const std::vector<LinkTextArgument> arguments{std::int64_t{3}};
    EXPECT_EQ(strings.format("connectivity.connected", arguments), "connectivity.connected");
    EXPECT_EQ(strings.format("%1$d", arguments), "%1$d");
}

}  // namespace
}  // namespace vantely
