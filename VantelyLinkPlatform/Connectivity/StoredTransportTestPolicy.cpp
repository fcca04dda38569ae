#include "VantelyLinkPlatform/Connectivity/StoredTransportTestPolicy.hpp"

namespace vantely {

TransportTestPolicy storedTransportTestPolicy(const TransportTestSettings& settings) {
    try {
        return settings.load();
    } catch (...) {
        // An unreadable or broken file must not take the direct routes away.
        return TransportTestPolicy::defaultPolicy();
    }
}

std::function<TransportTestPolicy()> liveTransportTestPolicy() {
    return [settings = TransportTestSettings::live()] { return storedTransportTestPolicy(settings); };
}

}  // namespace vantely
