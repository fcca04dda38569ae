#pragma once

#include <string>
#include <vector>

namespace vantely::testing {

/// A link made by a device configured for one service host and read by one
/// configured for another: accepted exactly when the two are the same.
struct LinkDeploymentCase {
    const char* label;
    std::string madeUnder;
    std::string readUnder;
    bool accepted;
};

inline std::vector<LinkDeploymentCase> linkDeploymentCases() {
    const std::string builtIn = "access.vantely.app", own = "access.example.org";
    return {
        {"the built-in service's link, configured for it", builtIn, builtIn, true},
        {"a deployment's link, configured for it", own, own, true},
        {"a deployment's link, configured for the built-in service", own, builtIn, false},
        {"the built-in service's link, configured for a deployment", builtIn, own, false},
        {"another deployment's link", own, "access.example.net", false},
    };
}

}  // namespace vantely::testing
