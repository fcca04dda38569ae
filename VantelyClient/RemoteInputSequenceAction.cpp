/*
 * Defines the action's printers, which keep password keys out of output.
 */
#include "VantelyClient/RemoteInputSequenceAction.hpp"

#include <ostream>

namespace vantely {

VANTELY_DEFINE_REDACTED_PRINTERS(RemoteInputSequenceAction)

}  // namespace vantely
