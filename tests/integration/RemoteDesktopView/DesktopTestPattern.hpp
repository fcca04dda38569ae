#pragma once

// The picture the desktop pattern painter shows full-screen on the VNC
// server's display, and the cursor it sets there: both known exactly, so a
// test finds any pixel of them at a computed place. Colours are 0xRRGGBB.
// The pattern has no colour in common with the cursor, and a one-pixel
// frame and one-pixel stripes, so a picture shifted, scaled or cut by a
// single pixel shows.

#include <array>
#include <cstdint>

namespace vantely::testing::desktop_pattern {

inline constexpr int width = 640;
inline constexpr int height = 480;

inline constexpr std::uint32_t frame = 0xff8000;
inline constexpr std::array<std::uint32_t, 8> bars{0xffffff, 0xffff00, 0x00ffff, 0x00ff00,
                                                   0xff00ff, 0xff0000, 0x0000ff, 0x000000};
inline constexpr std::uint32_t checkerLight = 0xe0e0e0;
inline constexpr std::uint32_t checkerDark = 0x202020;
inline constexpr int checkerCell = 16;
inline constexpr std::uint32_t stripeEven = 0xc00000;
inline constexpr std::uint32_t stripeOdd = 0x0000c0;

/// The upper half holds eight bars, the next quarter a checkerboard, the
/// lowest quarter columns of one pixel in two colours; a frame round it all.
constexpr std::uint32_t colourAt(int x, int y) {
    if (x == 0 || y == 0 || x == width - 1 || y == height - 1) return frame;
    if (y < height / 2) return bars[static_cast<std::size_t>(x * 8 / width)];
    if (y < height * 3 / 4) return ((x / checkerCell + y / checkerCell) % 2) ? checkerDark : checkerLight;
    return x % 2 ? stripeOdd : stripeEven;
}

/// The cursor: an opaque square of one colour with its hot spot in
/// another, so a probe tells the hot spot from the body.
inline constexpr int cursorSide = 15;
inline constexpr int cursorHotspotX = 4;
inline constexpr int cursorHotspotY = 6;
inline constexpr std::uint32_t cursorBody = 0x40c0a0;
inline constexpr std::uint32_t cursorHotspot = 0xa01060;

constexpr std::uint32_t cursorColourAt(int x, int y) {
    return x == cursorHotspotX && y == cursorHotspotY ? cursorHotspot : cursorBody;
}

}  // namespace vantely::testing::desktop_pattern
