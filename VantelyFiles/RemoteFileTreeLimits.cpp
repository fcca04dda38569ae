/*
 * Checks the three maximums together, so one value out of range fails the whole call.
 */
#include "VantelyFiles/RemoteFileTreeLimits.hpp"

#include "VantelyFiles/RemoteFileTransferError.hpp"

namespace vantely {

RemoteFileTreeLimits RemoteFileTreeLimits::create(std::int64_t maximumBytes, std::int64_t maximumItems,
                                                  std::int64_t maximumDepth) {
    // Items start at 1 because the root itself counts as one, while depth may be 0.
    const bool inRange = maximumBytes >= 0 && maximumBytes <= largestMaximumBytes && maximumItems >= 1 &&
                         maximumItems <= largestMaximumItems && maximumDepth >= 0 &&
                         maximumDepth <= largestMaximumDepth;
    if (!inRange) throw Failure(RemoteFileTransferError::tooLarge);
    return RemoteFileTreeLimits(maximumBytes, maximumItems, maximumDepth);
}

}  // namespace vantely
