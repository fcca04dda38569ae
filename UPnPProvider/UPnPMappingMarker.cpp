/*
 * Builds ownership markers from checked text or a formatted random draw, both within the same
 * alphabet and length limits, and streams only their redacted form.
 */
#include "UPnPProvider/UPnPMappingMarker.hpp"

#include <cstdio>
#include <ostream>

#include "Platform/Core/Random.hpp"

namespace vantely {

RandomNumbers systemRandomNumbers() {
    return [] {
        std::uint64_t value = 0;
        fillRandom(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
        return value;
    };
}

std::optional<UPnPMappingMarker> UPnPMappingMarker::parse(std::string_view text) {
    if (text.size() < 8 || text.size() > 32) return std::nullopt;
    for (char c : text)
        if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z')) return std::nullopt;
    return UPnPMappingMarker(std::string(text));
}

UPnPMappingMarker UPnPMappingMarker::random(const RandomNumbers& numbers) {
    // Room for 16 digits and the terminating null; zero-padding turns a draw of 255 into
    // 00000000000000ff, which parse accepts, where a bare ff would be too short.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(numbers()));
    return UPnPMappingMarker(text);
}

std::ostream& operator<<(std::ostream& out, const UPnPMappingMarker& marker) { return out << marker.description(); }

}  // namespace vantely
