#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"

#include <sys/utsname.h>

#include <cstdlib>

namespace vantely::defaults {

std::string serviceHostName() {
    const char* configured = std::getenv("VANTELY_ACCESS_SERVICE_HOST");
    if (configured != nullptr && *configured != '\0') return configured;
    return "access.vantely.app";
}

std::optional<std::string> applicationBuildVersion() {
#ifdef VANTELY_BUILD_VERSION
    return std::string(VANTELY_BUILD_VERSION);
#else
    return std::nullopt;
#endif
}

std::string operatingSystemVersion() {
    utsname system{};
    if (uname(&system) != 0) return "Linux";
    return std::string(system.sysname) + " " + system.release + " " + system.version;
}

}  // namespace vantely::defaults
