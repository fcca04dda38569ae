#pragma once

#include <optional>
#include <string_view>

namespace vantely {

/// Whether this build offers the link's beta access features (guest
/// sharing). The build sets it through the CMake cache string
/// VANTELY_BETA_ACCESS_ENABLED (default "YES").
struct LinkBetaConfiguration {
    /// This build's setting.
    static bool isEnabled();
    /// The rule: a value that is exactly "YES" (case-sensitive) enables;
    /// anything else, or no value, does not.
    static bool isEnabledValue(std::optional<std::string_view> value);
};

}  // namespace vantely
