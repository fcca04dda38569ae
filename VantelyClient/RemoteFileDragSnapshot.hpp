#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Where a file drag stands, as its observers see it: the phase, and the
/// names of the dragged items in drag order (empty outside dragging and
/// dropping). Equal when the phase and every name are equal. Prints
/// "RemoteFileDragSnapshot(<phase>)": the names never appear.
struct RemoteFileDragSnapshot {
    /// Nothing prepared; actions supplied; ready for the drag session; the
    /// session runs; a drop is carried out; cancelled, the client winds down;
    /// over for good.
    VANTELY_NESTED_ENUM(Phase, idle, preparing, waitingForDrag, dragging, dropping, cancelling, finished);

    Phase phase = Phase::idle;
    std::vector<std::string> names;

    friend bool operator==(const RemoteFileDragSnapshot&, const RemoteFileDragSnapshot&) = default;
};

std::ostream& operator<<(std::ostream& out, const RemoteFileDragSnapshot& snapshot);
void PrintTo(const RemoteFileDragSnapshot& snapshot, std::ostream* out);

}  // namespace vantely
