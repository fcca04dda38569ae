#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <string>

#include "Platform/Core/URL.hpp"

namespace vantely::defaults {

std::string serviceHostName() {
    const char* configured = std::getenv("VANTELY_ACCESS_SERVICE_HOST");
    // Only a name that is a URL's whole host counts: every caller builds
    // its base URL from it, and other text would leave them no URL at all.
    if (configured != nullptr && *configured != '\0') {
        const std::string name(configured);
        const auto url = URL::parse("https://" + name);
        if (url && url->host() == name && url->absoluteString() == "https://" + name) return name;
    }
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
