#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "VantelyAccessClient/Gateway/AfterLoginIntent.hpp"

// The intent document, "intent-v1.json": one JSON object of 1 to 2048 bytes,
// read and replaced inside an open after-login folder by a caller that holds
// the intent lock. Replacement is atomic: a reader, or the next process after
// a crash, finds the old document or the new one, never a part of one.

namespace vantely {

inline constexpr const char* afterLoginIntentFileName = "intent-v1.json";
inline constexpr std::size_t afterLoginIntentMaximumBytes = 2048;

/// The calls that put a new document in place, each throwing
/// std::system_error with the call's errno. The live ones are the kernel's;
/// tests replace one to fail that step.
struct AfterLoginIntentFileCalls {
    /// Makes the written temporary file durable before it gets its name.
    std::function<void(int file)> syncFile;
    /// Renames `from` to `to`, both in `folder`, replacing what `to` names.
    std::function<void(int folder, const std::string& from, const std::string& to)> rename;
    /// Makes the new name durable.
    std::function<void(int folder)> syncFolder;

    static AfterLoginIntentFileCalls live();
};

/// The stored intent in `folder`; AfterLoginIntent::unset() when there is no
/// document. WorkerIntentFailure: `unavailable` when the document cannot be
/// opened (a symbolic link included); `corruptState` when it is not a private
/// file of the user's (mode 0600, one link), is empty or over the bound,
/// reads short, does not decode, or decodes to an invalid intent.
AfterLoginIntent readAfterLoginIntent(int folder);

/// Puts `intent` in `folder` as the document: written to
/// "intent-<UUID>.tmp" (0600), synced, renamed over the document, and the
/// folder synced. A failure up to the rename is `unavailable` and leaves the
/// old document; once the rename is done the new intent is in place for
/// every reader, so a failed folder sync only goes to the system log. No
/// temporary file is left on any path.
void replaceAfterLoginIntent(int folder, const AfterLoginIntent& intent, const AfterLoginIntentFileCalls& calls);

}  // namespace vantely
