#include "VantelyLinkPlatform/NativeSharing/LinkBetaConfiguration.hpp"

// The build sets the value (CMake's VANTELY_BETA_ACCESS_ENABLED); a build
// that forgot to must not silently offer or hide guest sharing.
#ifndef VANTELY_BETA_ACCESS_ENABLED
#error "VANTELY_BETA_ACCESS_ENABLED must be defined by the build"
#endif

namespace vantely {

bool LinkBetaConfiguration::isEnabledValue(std::optional<std::string_view> value) { return value && *value == "YES"; }

bool LinkBetaConfiguration::isEnabled() { return isEnabledValue(std::string_view(VANTELY_BETA_ACCESS_ENABLED)); }

}  // namespace vantely
