#pragma once

#include <cstdint>
#include <variant>

#include "Platform/Core/Hashing.hpp"

namespace vantely {

/// The host's own reason for refusing or ending a session: more virtual
/// displays asked for than it allows (with its limit), an expired
/// invitation, an ended temporary attempt, no session the user may join,
/// high performance not available, or the host's user session changed.
/// Equal when the case is, and for the limit case the limit too.
struct RemoteSessionIssue {
    struct VirtualDisplayLimitExceeded {
        /// The most virtual displays the host allows.
        std::int64_t maximum = 0;
        friend bool operator==(const VirtualDisplayLimitExceeded&, const VirtualDisplayLimitExceeded&) = default;
    };
    struct InvitationExpired : PayloadFreeCase<InvitationExpired> {};
    struct TemporaryAttemptEnded : PayloadFreeCase<TemporaryAttemptEnded> {};
    struct NoPermittedSession : PayloadFreeCase<NoPermittedSession> {};
    struct HighPerformanceUnavailable : PayloadFreeCase<HighPerformanceUnavailable> {};
    struct HostSessionChanged : PayloadFreeCase<HostSessionChanged> {};
    using Value = std::variant<VirtualDisplayLimitExceeded, InvitationExpired, TemporaryAttemptEnded,
                               NoPermittedSession, HighPerformanceUnavailable, HostSessionChanged>;

    Value value;

    static RemoteSessionIssue virtualDisplayLimitExceeded(std::int64_t maximum) {
        return {VirtualDisplayLimitExceeded{maximum}};
    }
    static RemoteSessionIssue invitationExpired() { return {InvitationExpired{}}; }
    static RemoteSessionIssue temporaryAttemptEnded() { return {TemporaryAttemptEnded{}}; }
    static RemoteSessionIssue noPermittedSession() { return {NoPermittedSession{}}; }
    static RemoteSessionIssue highPerformanceUnavailable() { return {HighPerformanceUnavailable{}}; }
    static RemoteSessionIssue hostSessionChanged() { return {HostSessionChanged{}}; }

    friend bool operator==(const RemoteSessionIssue&, const RemoteSessionIssue&) = default;
};

}  // namespace vantely
