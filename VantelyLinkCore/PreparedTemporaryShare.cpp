/*
 * Writes a constant and reads no field, so streaming cannot expose the URL.
 */
#include "VantelyLinkCore/PreparedTemporaryShare.hpp"

#include <ostream>

namespace vantely {

std::ostream& operator<<(std::ostream& out, const PreparedTemporaryShare&) {
    return out << "PreparedTemporaryShare(<redacted>)";
}

}  // namespace vantely
