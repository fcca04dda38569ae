/*
 * Picks the benchmark links out of a list of command-line words, testing the written prefix before
 * parsing.
 */
#include "VantelyLinkApp/BenchmarkLinkArguments.hpp"

#include <algorithm>

#include "Platform/Core/URL.hpp"

namespace vantely {

// The bare scheme, 17 characters long, fails the size test, which keeps the colon lookup at index
// 17 in range.
bool isBenchmarkLink(std::string_view text) {
    // The parser lower-cases the scheme; the rule looks at it as written.
    const bool writtenExactly = text.size() > benchmarkLinkScheme.size() && text.starts_with(benchmarkLinkScheme) &&
                                text[benchmarkLinkScheme.size()] == ':';
    return writtenExactly && URL::parse(text).has_value();
}

std::vector<std::string> benchmarkLinksOf(const std::vector<std::string>& arguments) {
    std::vector<std::string> links;
    std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(links),
                 [](const std::string& argument) { return isBenchmarkLink(argument); });
    return links;
}

}  // namespace vantely
