/*
 * Tests how benchmark links are told apart from other command-line arguments. A table checks the
 * test for a single text, where the scheme must match in case and up to its colon, and a second
 * test checks the filter that picks the links out of a mixed argument list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Core/URL.hpp"
#include "VantelyLinkApp/BenchmarkLinkArguments.hpp"

namespace vantely {
namespace {

struct BenchmarkLinkCase {
    std::string name;
    std::string text;
    bool isLink;
};

TEST(BenchmarkLinkArguments, TheSchemeMustBeWrittenExactly) {
    // The filler alone has the maximum length, so the 25 characters in front of it put the text
    // over the limit while its scheme stays valid.
    const std::string tooLong = "vantely-benchmark://test/" + std::string(URL::maximumLength, 'a');
    const std::vector<BenchmarkLinkCase> cases = {
        {"a benchmark link", "vantely-benchmark://test/8a3c#eyJ2IjoxfQ", true},
        {"the scheme alone", "vantely-benchmark:", true},
        {"the scheme in capitals", "VANTELY-BENCHMARK://test/8a3c#x", false},
        {"the scheme capitalised", "Vantely-benchmark://test/8a3c#x", false},
        {"a longer scheme", "vantely-benchmarks://test/8a3c#x", false},
        {"a shorter scheme", "vantely-benchmar://test/8a3c#x", false},
        {"no colon", "vantely-benchmark", false},
        {"another scheme", "https://example.com/vantely-benchmark:", false},
        {"a space in it", "vantely-benchmark://test/8a 3c", false},
        {"longer than any URL", tooLong, false},
        {"a switch", "--preview", false},
        {"empty", "", false},
    };
    for (const auto& testCase : cases) EXPECT_EQ(isBenchmarkLink(testCase.text), testCase.isLink) << testCase.name;
}

TEST(BenchmarkLinkArguments, LinksKeepTheirOrderAmongOtherArguments) {
    // Link 2 comes before link 1 and appears twice, so a result that was sorted or stripped of
    // duplicates would fail.
    const std::vector<std::string> arguments = {"vantely-benchmark://test/2", "--verbose",
                                                "https://example.com/",       "vantely-benchmark://test/1",
                                                "VANTELY-BENCHMARK://test/3", "vantely-benchmark://test/2"};
    EXPECT_EQ(benchmarkLinksOf(arguments),
              (std::vector<std::string>{"vantely-benchmark://test/2", "vantely-benchmark://test/1",
                                        "vantely-benchmark://test/2"}));
    EXPECT_TRUE(benchmarkLinksOf({}).empty());
}

}  // namespace
}  // namespace vantely
