/*
 * Stores the parts of a failure and copies the kind's case name into a string the object owns, so
 * the pointer from what() does not depend on outside storage.
 */
#include "VantelyClient/RemoteConnectionFailure.hpp"

#include <utility>

namespace vantely {

RemoteConnectionFailure::RemoteConnectionFailure(RemoteConnectionFailureKind kind, RemoteRecoverySuggestion recovery,
                                                 std::optional<RemoteSessionIssue> sessionIssue,
                                                 std::optional<RemoteMediaFailureDetails> mediaDetails)
    : kind_(kind),
      recovery_(recovery),
      sessionIssue_(std::move(sessionIssue)),
      mediaDetails_(mediaDetails),
      text_(caseName(kind)) {}

}  // namespace vantely
