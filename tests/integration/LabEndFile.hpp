#pragma once

// The file in which a lab test hands one end's peer program what it acts
// with: read whole within a bound, then decoded as the end's own struct.

#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Platform/Coding/Codec.hpp"

namespace vantely::testing {

inline constexpr std::size_t largestLabEndFile = 64 * 1024;

template <typename End>
End readLabEnd(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::invalid_argument("cannot read " + path);
    std::string text(largestLabEndFile + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > largestLabEndFile) throw std::invalid_argument("the end's file is too long");
    return coding::decodeJSON<End>(text, largestLabEndFile);
}

}  // namespace vantely::testing
