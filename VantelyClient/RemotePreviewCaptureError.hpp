#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Why a capture yields no preview: the frame belongs to a superseded input
/// context; there is no frame yet; the frame cannot be judged or encoded; the
/// frame is entirely black; a side is below 1 or the larger one exceeds 1280
/// pixels; the encoded picture exceeds 4 MiB (exactly 4 MiB is allowed).
/// Thrown inside Failure<RemotePreviewCaptureError>.
VANTELY_ENUM(RemotePreviewCaptureError, staleContext, notReady, unavailable, blackFrame, invalidSize, tooLarge)

}  // namespace vantely
