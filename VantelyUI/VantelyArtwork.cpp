/*
 * Translates artwork cases to image names and back through one table indexed by the case's numeric
 * value. The table must therefore follow the declaration order of the enumeration. Its length is
 * tied to the case count, so a surplus name does not compile, but a forgotten one leaves an empty
 * last entry and swapped ones go unnoticed.
 */
#include "VantelyUI/VantelyArtwork.hpp"

#include <array>
#include <cstddef>

namespace vantely {
namespace {

// In case order.
constexpr std::array<std::string_view, caseCount<VantelyArtwork>()> vantelyArtworkRawValues{
    "nearby",
    "quick.connect",
    "laptopcomputer.badge.clock",
    "recent.link.badge.clock",
    "link.slash",
    "no-local-network access",
    "ctrl.alt.delete",
    "f1.badge.arrow",
    "send.password",
    "shortcuts.commands",
    "macwindow.close",
    "macwindow.quit",
    "arrow.up.arrow.down.circle.slash",
    "backslash",
    "settings-address",
    "settings-auth-method",
    "settings-group",
    "settings-host",
    "settings-name",
    "settings-operating-system",
    "settings-password",
    "settings-port",
    "settings-username",
    "wn_carousel",
    "screens-single-click",
    "screens-double-click",
    "screens-secondary-click",
    "screens-tap-move",
    "screens-two-finger-scroll",
    "screens-pinch-zoom",
    "screens-3-fingers",
    "screens-3-fingers-middle",
    "screens-edge-swipe",
    "screens-edge-swipe-hotcorners",
    "screens-middle-drag",
    "screens-right-drag",
    "mobile-drag",
    "screens-two-fingers-double-tap",
};

}  // namespace

std::string_view rawValue(VantelyArtwork artwork) {
    // The unsigned index lets one comparison reject a value on either side of the range.
    const auto index = static_cast<std::size_t>(artwork);
    return index < vantelyArtworkRawValues.size() ? vantelyArtworkRawValues[index] : std::string_view();
}

std::optional<VantelyArtwork> vantelyArtwork(std::string_view rawValue) {
    // The index needs no range check, since only declared cases are visited: "link.slash" matches
    // at index 4, `disconnectedLink`.
    for (auto artwork : allCases<VantelyArtwork>())
        if (vantelyArtworkRawValues[static_cast<std::size_t>(artwork)] == rawValue) return artwork;
    return std::nullopt;
}

}  // namespace vantely
