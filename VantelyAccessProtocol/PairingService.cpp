/*
 * Gives pairing commands one fixed printed text, whatever case they hold.
 */
#include "VantelyAccessProtocol/PairingService.hpp"

#include <ostream>

namespace vantely {

std::ostream& operator<<(std::ostream& out, const PairingCommand&) { return out << "PairingCommand(<redacted>)"; }

}  // namespace vantely
