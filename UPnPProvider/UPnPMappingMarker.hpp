#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// The ownership marker written into every mapping description this system
// creates: 8 to 32 digits and lower-case letters. It never shows in logs or
// diagnostics: it prints as "marker(redacted)".

namespace vantely {

/// Uniform 64-bit values; the system's is the kernel's secure source.
using RandomNumbers = std::function<std::uint64_t()>;

RandomNumbers systemRandomNumbers();

class UPnPMappingMarker {
public:
    /// Nothing unless 8 to 32 bytes, each 0-9 or a-z; nothing is trimmed or folded.
    static std::optional<UPnPMappingMarker> parse(std::string_view text);
    /// 16 lower-case hexadecimal digits of one 64-bit draw, zero-padded.
    static UPnPMappingMarker random(const RandomNumbers& numbers = systemRandomNumbers());

    /// The marker itself, for the mapping description and the journal only.
    const std::string& value() const { return value_; }
    std::string description() const { return "marker(redacted)"; }

    friend bool operator==(const UPnPMappingMarker&, const UPnPMappingMarker&) = default;

private:
    explicit UPnPMappingMarker(std::string value) : value_(std::move(value)) {}
    std::string value_;
};

std::ostream& operator<<(std::ostream& out, const UPnPMappingMarker& marker);

}  // namespace vantely
