/*
 * Resolves /proc/self/exe to the real path of the executable now running.
 */
#include "VantelyLinkPlatform/Worker/AfterLoginServiceConfiguration.hpp"

namespace vantely {

std::filesystem::path AfterLoginServiceConfiguration::expectedPeerExecutable() {
    return std::filesystem::canonical("/proc/self/exe");
}

}  // namespace vantely
