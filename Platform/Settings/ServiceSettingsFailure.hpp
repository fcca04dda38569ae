#pragma once

#include <stdexcept>
#include <string>

// A configuration that cannot be used: a file that is malformed, too large
// or not the user's, or an overriding variable that names no service. The
// roles report it and stop; the built-in values never stand in for it.

namespace vantely::settings {

/// The status a role ends with when its configuration cannot be used
/// (EX_CONFIG of sysexits(3)).
inline constexpr int configurationExitStatus = 78;

class ServiceSettingsFailure : public std::runtime_error {
public:
    /// `source` is the file or variable at fault; what() names it first.
    ServiceSettingsFailure(const std::string& source, const std::string& reason)
        : std::runtime_error(source + ": " + reason), source_(source) {}
    const std::string& source() const noexcept { return source_; }

private:
    std::string source_;
};

}  // namespace vantely::settings
