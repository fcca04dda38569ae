#pragma once

#include <cstdint>

#include "VantelyClient/RemoteDesktopPreview.hpp"
#include "VantelyClient/RemoteInputContext.hpp"

class QImage;

namespace vantely {

/// The largest encoded preview accepted (4 MiB; exactly that is allowed).
inline constexpr std::int64_t remoteDesktopPreviewMaximumBytes = 4 * 1024 * 1024;

/// The JPEG quality of a preview, on the writer's 0 to 100 scale.
inline constexpr int remoteDesktopPreviewJPEGQuality = 80;

/// A preview of `image`, encoded as it is (never scaled) into a JPEG in
/// memory, taken now and belonging to `context`. Offered to clients that
/// capture frames; touches no shared state, so any thread may call it.
///
/// Throws `Failure<RemotePreviewCaptureError>`, checked in this order:
/// invalidSize when a side is below 1 or the larger one exceeds 1280 pixels;
/// unavailable when the frame cannot be judged, blackFrame when it is
/// entirely black; unavailable when the writer fails; tooLarge when the JPEG
/// exceeds `remoteDesktopPreviewMaximumBytes`.
RemoteDesktopPreview encodeRemoteDesktopPreview(const QImage& image, RemoteInputContext context);

}  // namespace vantely
