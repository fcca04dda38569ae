/*
 * Prints a drag snapshot by its phase alone; PrintTo forwards to the stream operator, so both give
 * identical text.
 */
#include "VantelyClient/RemoteFileDragSnapshot.hpp"

#include <ostream>

namespace vantely {

std::ostream& operator<<(std::ostream& out, const RemoteFileDragSnapshot& snapshot) {
    return out << "RemoteFileDragSnapshot(" << snapshot.phase << ")";
}

void PrintTo(const RemoteFileDragSnapshot& snapshot, std::ostream* out) { *out << snapshot; }

}  // namespace vantely
