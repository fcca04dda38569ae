#pragma once

#include <optional>
#include <string_view>

// Reading back the registration files, which both are "[Group]" headers
// over "Key=Value" lines with "#" comments.

namespace vantely::login {

/// The value of the last `key` in `group` (later assignments win), spaces
/// around it and around "=" dropped; nothing when the group has no such key.
std::optional<std::string_view> registrationValue(std::string_view text, std::string_view group, std::string_view key);

}  // namespace vantely::login
