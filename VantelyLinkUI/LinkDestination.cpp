/*
 * Derives a destination's title key from its case name, so a renamed case needs a renamed text,
 * and picks its symbol from a fixed table.
 */
#include "VantelyLinkUI/LinkDestination.hpp"

namespace vantely {

std::string linkDestinationTitleKey(LinkDestination destination) {
    return "nav." + std::string(caseName(destination));
}

std::string_view linkDestinationSymbol(LinkDestination destination) {
    switch (destination) {
    case LinkDestination::devices:
        return "laptopcomputer.and.ipad";
    case LinkDestination::temporary:
        return "link";
    case LinkDestination::settings:
        return "gearshape";
    }
    return "laptopcomputer.and.ipad";
}

}  // namespace vantely
