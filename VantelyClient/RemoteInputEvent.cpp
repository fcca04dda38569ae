/*
 * Defines the event's printers, which keep keys and positions unprinted.
 */
#include "VantelyClient/RemoteInputEvent.hpp"

#include <ostream>

namespace vantely {

VANTELY_DEFINE_REDACTED_PRINTERS(RemoteInputEvent)

}  // namespace vantely
