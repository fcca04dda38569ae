#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Core/RasterImage.hpp"

namespace vantely {

/// Turns a link's text into the QR code another device scans: the code at
/// quartile error correction, its dark modules in a deep navy on white, a
/// quiet zone of 4 modules around it, each module 6 × 6 pixels. The bitmap
/// is small and fixed; the card enlarges it without smoothing.
class PairingQRCodeRenderer {
public:
    PairingQRCodeRenderer() = delete;

    /// The longest text accepted, in UTF-8 bytes. A code at quartile
    /// correction holds at most 1663 bytes, so longer texts up to this bound
    /// are refused by the encoder instead.
    static constexpr std::size_t longestText = 2048;
    /// White modules around the code, on every side, before scaling.
    static constexpr int quietZone = 4;
    /// Pixels per module, in both directions.
    static constexpr int scale = 6;
    /// The dark modules' colour: red 0.035, green 0.1, blue 0.2, to the nearest byte.
    static constexpr std::uint8_t darkRed = 9;
    static constexpr std::uint8_t darkGreen = 26;
    static constexpr std::uint8_t darkBlue = 51;

    /// The code of `text`'s UTF-8 bytes as an opaque RGBA bitmap of
    /// 6 × (modules + 8) pixels a side; nothing for an empty text, one longer
    /// than `longestText` bytes, or one the code cannot hold. Never throws;
    /// keeps no state.
    static std::optional<RasterImage> render(std::string_view text);
};

}  // namespace vantely
