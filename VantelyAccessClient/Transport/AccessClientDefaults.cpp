/*
 * Supplies version texts, fixed at build time for the application and asked of the kernel at each
 * call for the operating system.
 */
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"

#include <sys/utsname.h>

#include <string>

namespace vantely::defaults {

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
    // A nonzero result means uname failed and filled in nothing usable.
    if (uname(&system) != 0) return "Linux";
    return std::string(system.sysname) + " " + system.release + " " + system.version;
}

}  // namespace vantely::defaults
