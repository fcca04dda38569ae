#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// How heavy a symbol's strokes are drawn, from the thinnest to the heaviest.
VANTELY_ENUM(SymbolWeight, ultraLight, thin, light, regular, medium, semibold, bold, heavy, black)

/// The factor a symbol's stroke widths are drawn at, 1 for `regular`.
double symbolStrokeScale(SymbolWeight weight);

}  // namespace vantely
