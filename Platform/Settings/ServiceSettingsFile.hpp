#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Settings/ServiceSettings.hpp"

// The service configuration file, "service.json" in the user's
// configuration folder, and the variables that override it. The file is
// one JSON object whose keys are all optional (an absent key keeps its
// built-in value; unknown keys are ignored, as everywhere in the program's
// JSON):
//
//   {"serviceHost": "access.example.org",
//    "stunServers": [{"host": "stun.example.org", "port": 3478}],
//    "trustedAuthorities": "authority.pem"}
//
// "trustedAuthorities" names a file of PEM certificates, relative to the
// configuration folder unless absolute. VANTELY_ACCESS_SERVICE_HOST
// overrides "serviceHost"; VANTELY_ACCESS_SERVICE_URL names a whole base URL
// (a test service on loopback over plain http).

namespace vantely::settings {

inline constexpr std::string_view serviceSettingsFileName = "service.json";
inline constexpr std::size_t largestServiceSettingsFileBytes = 64 * 1024;
inline constexpr std::size_t largestTrustedAuthoritiesFileBytes = 1024 * 1024;
inline constexpr const char* serviceHostVariable = "VANTELY_ACCESS_SERVICE_HOST";
inline constexpr const char* serviceURLVariable = "VANTELY_ACCESS_SERVICE_URL";

/// One environment variable's value; none when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

/// The path of the configuration file under `environment`'s folders.
std::filesystem::path serviceSettingsFile(const files::UserEnvironment& environment);

/// The built-in values, then the file's (a missing file, or no folder to
/// look in, has none), then the variables'. Throws ServiceSettingsFailure
/// naming the file or variable: a file that is not the user's regular file
/// closed to others' writes, is a link, is larger than its bound or is not
/// valid; an authority file that is none of the user's or root's, too large
/// or holds no certificate; a host that makes no base URL; more than
/// `largestSTUNServerCount` STUN servers or one without a host or port.
ServiceSettings readServiceSettings(const files::UserEnvironment& environment, const EnvironmentLookup& variable);

}  // namespace vantely::settings
