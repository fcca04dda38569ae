#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"

#include <sys/utsname.h>

#include <cstdlib>

namespace vantely::defaults {

std::string serviceHostName() {
    const char* configured = std::getenv("VANTELY_ACCESS_SERVICE_HOST");
    if (configured != nullptr && *configured != '\0') return configured;
    return "access.vantely.app";
}

std::string applicationShortVersion() { return VANTELY_SHORT_VERSION; }

std::optional<std::string> applicationBuildVersion() {
#ifdef VANTELY_BUILD_NUMBER
    return std::string(VANTELY_BUILD_NUMBER);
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
