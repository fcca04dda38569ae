/*
 * Asks the process-wide settings for the secure service URL on each call.
 */
#include "VantelyLinkUI/NetworkBenchmarkServiceURL.hpp"

#include "Platform/Settings/ProcessServiceSettings.hpp"

namespace vantely {

URL networkBenchmarkServiceURL() {
    return settings::processServiceSettings().secureServiceURL();
}

}  // namespace vantely
