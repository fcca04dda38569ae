#pragma once

// What the protocol fuzz target and the program that writes its seed corpus
// agree on: the second at which the corpus's links are current, and the
// invitation both corpus links name, so that a raw link record from the corpus
// can be wrapped into a URL that reaches its decoder.

#include <cstdint>
#include <string_view>

namespace vantely::fuzz::protocol_corpus {

/// Wall-clock seconds since 1970; the corpus links expire 600 seconds later.
inline constexpr std::int64_t now = 1'800'000'000;

inline constexpr std::string_view invitationID = "5A0C1E39-7D5B-4F0E-9C43-2B8E6A1D7F20";

}  // namespace vantely::fuzz::protocol_corpus
