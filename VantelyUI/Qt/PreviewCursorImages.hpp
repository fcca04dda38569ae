#pragma once

#include "Platform/Core/Enumeration.hpp"
#include "VantelyClient/RemoteCursorImage.hpp"

namespace vantely {

/// The cursor pictures a preview session sends, in the order its cursor
/// script shows them.
VANTELY_ENUM(PreviewCursorVariant, arrow, iBeam, diamond)

/// The 16 × 24 bitmap of `variant`, drawn afresh on each call: a white arrow
/// (hot spot at its tip), a white I-beam or a blue diamond (both with the hot
/// spot at (7, 11)), everything else transparent. The local cursor catalog
/// ships these exact bitmaps as references, so it recognises them.
RemoteCursorImage previewCursorImage(PreviewCursorVariant variant);

}  // namespace vantely
