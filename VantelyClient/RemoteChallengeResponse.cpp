/*
 * Defines the response's two printers, which never read its value.
 */
#include "VantelyClient/RemoteChallengeResponse.hpp"

#include <ostream>

namespace vantely {

VANTELY_DEFINE_REDACTED_PRINTERS(RemoteChallengeResponse)

}  // namespace vantely
