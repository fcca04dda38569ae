/*
 * Maps each weight to a stroke factor that rises from 0.4 to 2.0, so a stroke 2 wide becomes 3 at
 * bold.
 */
#include "VantelyUI/Qt/SymbolWeight.hpp"

namespace vantely {

double symbolStrokeScale(SymbolWeight weight) {
    switch (weight) {
    case SymbolWeight::ultraLight: return 0.4;
    case SymbolWeight::thin: return 0.55;
    case SymbolWeight::light: return 0.75;
    case SymbolWeight::regular: return 1.0;
    case SymbolWeight::medium: return 1.15;
    case SymbolWeight::semibold: return 1.3;
    case SymbolWeight::bold: return 1.5;
    case SymbolWeight::heavy: return 1.75;
    case SymbolWeight::black: return 2.0;
    }
    // Reached only by a value outside the enumeration.
    return 1.0;
}

}  // namespace vantely
