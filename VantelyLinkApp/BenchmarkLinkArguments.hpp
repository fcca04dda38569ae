#pragma once

#include <string>
#include <string_view>
#include <vector>

// The command-line words of a window launch that matter to the open-URL
// rule: the benchmark links the desktop hands over ("Exec=vantely-link %u").

namespace vantely {

/// The scheme the program is the desktop's handler for, compared as written.
inline constexpr std::string_view benchmarkLinkScheme = "vantely-benchmark";

/// Whether `text` is a URL (strictly parsed) whose scheme, as written, is
/// exactly `benchmarkLinkScheme`: "VANTELY-BENCHMARK:..." is not one.
bool isBenchmarkLink(std::string_view text);

/// The arguments that are benchmark links, in their order.
std::vector<std::string> benchmarkLinksOf(const std::vector<std::string>& arguments);

}  // namespace vantely
