/*
 * Defines the printers that the header's macro line declares for previews.
 */
#include "VantelyClient/RemoteDesktopPreview.hpp"

#include <ostream>

namespace vantely {

VANTELY_DEFINE_REDACTED_PRINTERS(RemoteDesktopPreview)

}  // namespace vantely
