#pragma once

#include <string>

namespace vantely::net {

/// A DNS-SD service instance: resolved when a dial starts.
struct ServiceEndpoint {
    std::string name;
    /// "_vantely-link._tcp", say.
    std::string type;
    std::string domain = "local.";
    friend bool operator==(const ServiceEndpoint&, const ServiceEndpoint&) = default;
};

}  // namespace vantely::net
