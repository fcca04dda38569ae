/*
 * Maps the login-item service's number to the enumeration with a fixed switch, so 4 or -1 falls to
 * the default without throwing.
 */
#include "VantelyLinkPlatform/Diagnostics/BackgroundItemStatus.hpp"

namespace vantely {

BackgroundItemStatus backgroundItemStatusFromService(int status) {
    switch (status) {
    case 0: return BackgroundItemStatus::notRegistered;
    case 1: return BackgroundItemStatus::enabled;
    case 2: return BackgroundItemStatus::requiresApproval;
    case 3: return BackgroundItemStatus::notFound;
    default: return BackgroundItemStatus::unknown;
    }
}

}  // namespace vantely
