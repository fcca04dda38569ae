/*
 * Checks a requested byte maximum before the private constructor stores it; both ends of the range
 * are allowed.
 */
#include "VantelyFiles/RemoteFileTransferLimits.hpp"

#include "VantelyFiles/RemoteFileTransferError.hpp"

namespace vantely {

RemoteFileTransferLimits RemoteFileTransferLimits::create(std::int64_t maximumBytes) {
    if (maximumBytes < 0 || maximumBytes > largestMaximumBytes) throw Failure(RemoteFileTransferError::tooLarge);
    return RemoteFileTransferLimits(maximumBytes);
}

}  // namespace vantely
