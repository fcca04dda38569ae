#pragma once

#include <cstddef>

#include "Platform/Core/Bytes.hpp"

namespace vantely {

/// The RFB ProtocolVersion message with which a VNC server opens a connection.
struct NativeRFBBanner {
    static constexpr std::size_t length = 12;

    /// True exactly for "RFB ddd.ddd\n" with ASCII digits; any version passes.
    static bool isValid(ByteView bytes);
};

}  // namespace vantely
