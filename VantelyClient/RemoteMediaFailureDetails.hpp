#pragma once

#include <cstdint>

namespace vantely {

/// The codes the media layer reports with a failure. This model keeps them
/// as opaque numbers and never interprets them.
struct RemoteMediaFailureDetails {
    std::uint32_t flags = 0;
    std::uint32_t type = 0;
    std::uint32_t subcode = 0;

    friend bool operator==(const RemoteMediaFailureDetails&, const RemoteMediaFailureDetails&) = default;
};

}  // namespace vantely
