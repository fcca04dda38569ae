#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Text a router supplies (its product strings), bounded and neutralised before
// it is kept or shown: at most `limit` Unicode scalars, then "…"; separators,
// controls, formats, surrogates, private-use and unassigned scalars written as
// \u{hex}, so no such text can break a line, reorder a display or hide itself.

namespace vantely::DisplayText {

std::string sanitized(std::string_view text, std::int64_t limit);

}  // namespace vantely::DisplayText
