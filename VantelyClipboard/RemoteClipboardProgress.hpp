#pragma once

#include <cstdint>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// How far one clipboard transfer has come. The two counts are reported as
/// the client has them; nothing ties one to the other.
struct RemoteClipboardProgress {
    VANTELY_NESTED_ENUM(Phase, preparing, transferring)

    Phase phase = Phase::preparing;
    std::int64_t completedBytes = 0;
    std::int64_t totalBytes = 0;

    friend bool operator==(const RemoteClipboardProgress&, const RemoteClipboardProgress&) = default;
};

}  // namespace vantely
