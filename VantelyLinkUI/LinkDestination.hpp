#pragma once

#include <string>
#include <string_view>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The window's destinations, in the sidebar's order; raw values are the
/// case names (caseName / caseNamed).
VANTELY_ENUM(LinkDestination, devices, temporary, settings)

/// "nav." + the raw value: the sidebar row's and the detail column's title.
std::string linkDestinationTitleKey(LinkDestination destination);
/// The symbol of the destination's sidebar row.
std::string_view linkDestinationSymbol(LinkDestination destination);

}  // namespace vantely
