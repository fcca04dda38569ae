#include "VantelyClient/RemoteKeypadKey.hpp"

#include <array>
#include <ostream>

namespace vantely {
namespace {

constexpr std::uint32_t keypadZeroKeysym = 0xFFB0;  // KP_0; KP_1 to KP_9 follow

// The X11 keysyms of the named keypad keys, in the order of their cases.
constexpr std::array<std::uint32_t, caseCount<RemoteKeypadKey::Named>()> namedKeypadKeysyms{
    0xFF8D,  // enter: KP_Enter
    0xFF0B,  // clear: Clear
    0xFFAE,  // decimal: KP_Decimal
    0xFFAB,  // add: KP_Add
    0xFFAD,  // subtract: KP_Subtract
    0xFFAA,  // multiply: KP_Multiply
    0xFFAF,  // divide: KP_Divide
    0xFFBD,  // equals: KP_Equal
};

}  // namespace

std::optional<std::uint32_t> RemoteKeypadKey::keysym() const {
    if (const auto* digit = std::get_if<Digit>(&value)) {
        if (digit->value > 9) return std::nullopt;
        return keypadZeroKeysym + digit->value;
    }
    return namedKeypadKeysyms[static_cast<std::size_t>(std::get<Named>(value))];
}

VANTELY_DEFINE_REDACTED_PRINTERS(RemoteKeypadKey)

}  // namespace vantely
