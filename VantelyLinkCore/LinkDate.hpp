#pragma once

#include <chrono>

namespace vantely {

/// A wall-clock date, as the link's summaries show it: only ever displayed or
/// compared, never waited on (deadlines use the continuous clock).
using LinkDate = std::chrono::system_clock::time_point;

}  // namespace vantely
