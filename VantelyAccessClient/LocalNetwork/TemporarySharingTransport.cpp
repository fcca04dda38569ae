/*
 * Builds the live sharing client by binding one prepared endpoint into the send function, so each
 * command goes through the common pairing-service posting code under this endpoint's size bounds.
 */
#include "VantelyAccessClient/LocalNetwork/TemporarySharingTransport.hpp"

#include <utility>

#include "VantelyAccessClient/Relay/PairingServicePost.hpp"

namespace vantely {

TemporarySharingTransport TemporarySharingTransport::live(const URL& serviceURL, bool allowLocalHTTP,
                                                          runtime::asio::any_io_executor executor,
                                                          runtime::Clock clock) {
    auto endpoint = pairingServicePost(serviceURL, allowLocalHTTP, "v1/sharing",
                                       ServicePostBounds{maximumCommandBytes, maximumReplyBytes},
                                       AccessDiagnosticEvent::Stage::temporaryRequest, std::move(executor),
                                       std::move(clock));
    // The lambda holds its own copy of the endpoint, so the transport stays usable after live()
    // returns.
    return TemporarySharingTransport{[endpoint](TemporarySharingCommand command) {
        return sendPairingServiceCommand<TemporarySharingReply>(endpoint, std::move(command), maximumReplyBytes);
    }};
}

}  // namespace vantely
