#include "VantelyUI/VantelyDisplayLayoutRect.hpp"

namespace vantely {

std::optional<VantelyDisplayLayoutRect> VantelyDisplayLayoutRect::inset(double amount) const {
    const VantelyDisplayLayoutRect shrunk{x + amount, y + amount, width - 2 * amount, height - 2 * amount};
    // Written so that a NaN also counts as nothing left.
    if (!(shrunk.width > 0) || !(shrunk.height > 0)) {
        return std::nullopt;
    }
    return shrunk;
}

}  // namespace vantely
