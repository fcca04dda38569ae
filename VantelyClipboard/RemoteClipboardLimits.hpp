#pragma once

#include <cstddef>
#include <cstdint>

#include "VantelyFiles/FileStorageLimits.hpp"

namespace vantely {

/// The bounds of one clipboard transfer.
struct RemoteClipboardLimits {
    RemoteClipboardLimits() = delete;

    /// Items per clipboard.
    static constexpr std::size_t maximumItems = 16;
    /// Representations per clipboard, all items together.
    static constexpr std::size_t maximumRepresentations = 64;
    /// Bytes of all representations together, and the largest limit one
    /// import may ask for: what the transfer store allows one clipboard.
    static constexpr std::int64_t maximumBytes = FileStorageLimits::maximumBytes;
    /// The bound on plain clipboard text, kept beside the others so the two
    /// clipboard paths agree; nothing in this module reads it.
    static constexpr std::int64_t maximumTextBytes = 32'768;
};

}  // namespace vantely
