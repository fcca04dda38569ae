#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginIntent.hpp"

// The intent document, "intent-v1.json": one JSON object of 1 to 2048 bytes,
// read and replaced inside an open after-login folder by a caller that holds
// the intent lock. Replacement is atomic: a reader, or the next process after
// a crash, finds the old document or the new one, never a part of one.

namespace vantely {

inline constexpr const char* afterLoginIntentFileName = "intent-v1.json";
inline constexpr std::size_t afterLoginIntentMaximumBytes = 2048;

/// The call that puts a new document in place: files::replaceFile, or a
/// test's stand-in that fails as it can (see AtomicFileWrite.hpp).
struct AfterLoginIntentFileCalls {
    std::function<void(int folder, const std::string& name, ByteView data, mode_t mode)> replace;

    static AfterLoginIntentFileCalls live();
};

/// The stored intent in `folder`; AfterLoginIntent::unset() when there is no
/// document. WorkerIntentFailure: `unavailable` when the document cannot be
/// opened (a symbolic link included); `corruptState` when it is not a private
/// file of the user's (mode 0600, one link), is empty or over the bound,
/// reads short, does not decode, or decodes to an invalid intent.
AfterLoginIntent readAfterLoginIntent(int folder);

/// Puts `intent` in `folder` as the document (0600) by replace-by-rename,
/// first removing the temporary files of writers killed mid-way. A failure
/// up to the rename is `unavailable` and leaves the old document; once the
/// rename is done the new intent is in place for every reader, so a failed
/// folder sync only goes to the system log. No temporary file is left on any
/// path that returns or throws.
void replaceAfterLoginIntent(int folder, const AfterLoginIntent& intent, const AfterLoginIntentFileCalls& calls);

}  // namespace vantely
