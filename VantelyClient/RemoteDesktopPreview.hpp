#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

#include "Platform/Core/Bytes.hpp"
#include "VantelyClient/RedactedPrinting.hpp"
#include "VantelyClient/RemoteInputContext.hpp"

namespace vantely {

/// A still picture of a remote desktop, e.g. a computer's last screen in a
/// list: the encoded JPEG, its size in pixels, when it was taken and the
/// input context whose frame it shows. The capture that makes it checks the
/// size and the frame; this value stores what it is given. Prints redacted:
/// the picture shows what is on the remote screen.
class RemoteDesktopPreview {
public:
    RemoteDesktopPreview(Bytes data, std::int64_t pixelWidth, std::int64_t pixelHeight,
                         std::chrono::system_clock::time_point capturedAt, RemoteInputContext context)
        : data_(std::move(data)),
          pixelWidth_(pixelWidth),
          pixelHeight_(pixelHeight),
          capturedAt_(capturedAt),
          context_(context) {}

    const Bytes& data() const { return data_; }
    std::int64_t pixelWidth() const { return pixelWidth_; }
    std::int64_t pixelHeight() const { return pixelHeight_; }
    std::chrono::system_clock::time_point capturedAt() const { return capturedAt_; }
    const RemoteInputContext& context() const { return context_; }

private:
    Bytes data_;
    std::int64_t pixelWidth_;
    std::int64_t pixelHeight_;
    std::chrono::system_clock::time_point capturedAt_;
    RemoteInputContext context_;
};

VANTELY_REDACTED_PRINTERS(RemoteDesktopPreview)

}  // namespace vantely
