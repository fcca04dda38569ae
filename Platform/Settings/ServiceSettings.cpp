#include "Platform/Settings/ServiceSettings.hpp"

namespace vantely::settings {

std::vector<STUNServer> builtInSTUNServers() { return {{"stun.vantely.app", 3478}, {"stun.vantely.net", 19302}}; }

URL ServiceSettings::secureServiceURL() const {
    // The host was checked to make exactly this URL.
    return *URL::parse("https://" + serviceHost);
}

URL ServiceSettings::serviceBaseURL() const {
    // The text was checked to parse.
    return serviceURL ? *URL::parse(*serviceURL) : secureServiceURL();
}

bool ServiceSettings::allowsLocalHTTP() const {
    // The parsed scheme is lower-cased: the flag looks at the scheme as written.
    return serviceBaseURL().absoluteString().starts_with("http:");
}

bool isServiceHostName(std::string_view name) {
    if (name.empty()) return false;
    const std::string base = "https://" + std::string(name);
    const auto url = URL::parse(base);
    return url && url->host() == name && url->absoluteString() == base;
}

}  // namespace vantely::settings
