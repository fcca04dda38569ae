#pragma once

#include <cstdint>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// How far one item of a transfer has come. The two counts are reported as
/// the client has them; nothing ties one to the other.
struct RemoteFileTransferProgress {
    VANTELY_NESTED_ENUM(Phase, transferring, finalizing)

    Phase phase = Phase::transferring;
    std::int64_t completedBytes = 0;
    std::int64_t totalBytes = 0;

    friend bool operator==(const RemoteFileTransferProgress&, const RemoteFileTransferProgress&) = default;
};

}  // namespace vantely
