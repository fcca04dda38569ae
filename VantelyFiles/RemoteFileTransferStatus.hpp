#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Where one file transfer stands. `pausing` and `resuming` last only while
/// a transition is in flight; `finished` is final.
VANTELY_ENUM(RemoteFileTransferStatus, idle, running, pausing, paused, resuming, finished)

}  // namespace vantely
