#include "VantelyLinkUI/NetworkBenchmarkServiceURL.hpp"

#include "VantelyAccessProtocol/LinkConstants.hpp"

namespace vantely {

URL networkBenchmarkServiceURL() {
    static const URL url = *URL::parse(link_constants::builtInServiceBaseURL);
    return url;
}

}  // namespace vantely
