#pragma once

#include <exception>
#include <optional>
#include <string>

#include "VantelyClient/RemoteConnectionFailureKind.hpp"
#include "VantelyClient/RemoteMediaFailureDetails.hpp"
#include "VantelyClient/RemoteRecoverySuggestion.hpp"
#include "VantelyClient/RemoteSessionIssue.hpp"

namespace vantely {

/// Why a session failed, what the user can try next, the host's own reason
/// where it gave one and the media codes where the media path failed. It is
/// a value of the session snapshot and is thrown as it is; its message is
/// the kind's name alone. Equal when the four fields are equal.
class RemoteConnectionFailure : public std::exception {
public:
    RemoteConnectionFailure(RemoteConnectionFailureKind kind, RemoteRecoverySuggestion recovery,
                            std::optional<RemoteSessionIssue> sessionIssue,
                            std::optional<RemoteMediaFailureDetails> mediaDetails);

    RemoteConnectionFailureKind kind() const { return kind_; }
    RemoteRecoverySuggestion recovery() const { return recovery_; }
    const std::optional<RemoteSessionIssue>& sessionIssue() const { return sessionIssue_; }
    const std::optional<RemoteMediaFailureDetails>& mediaDetails() const { return mediaDetails_; }

    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const RemoteConnectionFailure& a, const RemoteConnectionFailure& b) {
        return a.kind_ == b.kind_ && a.recovery_ == b.recovery_ && a.sessionIssue_ == b.sessionIssue_ &&
               a.mediaDetails_ == b.mediaDetails_;
    }

private:
    RemoteConnectionFailureKind kind_;
    RemoteRecoverySuggestion recovery_;
    std::optional<RemoteSessionIssue> sessionIssue_;
    std::optional<RemoteMediaFailureDetails> mediaDetails_;
    std::string text_;
};

}  // namespace vantely
