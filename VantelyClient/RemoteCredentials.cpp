/*
 * Holds the one definition of the printers the header declares.
 */
#include "VantelyClient/RemoteCredentials.hpp"

#include <ostream>

namespace vantely {

VANTELY_DEFINE_REDACTED_PRINTERS(RemoteCredentials)

}  // namespace vantely
