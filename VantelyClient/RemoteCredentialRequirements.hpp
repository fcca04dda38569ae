#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantely {

/// What a credential answer must satisfy.
struct RemoteCredentialRequirements {
    /// An account name to prefill; it plays no part in `accepts`.
    std::optional<std::string> usernameHint;
    std::int64_t maximumUsernameUTF8Bytes = 0;
    std::int64_t maximumPasswordUTF8Bytes = 0;

    /// A username of 1 to `maximumUsernameUTF8Bytes` bytes and a password of
    /// at most `maximumPasswordUTF8Bytes` bytes (it may be empty), neither
    /// with a zero byte. A negative limit accepts nothing.
    bool accepts(std::string_view username, std::string_view password) const;

    friend bool operator==(const RemoteCredentialRequirements&, const RemoteCredentialRequirements&) = default;
};

}  // namespace vantely
