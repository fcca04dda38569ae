/*
 * Builds the live transport by binding one checked endpoint into a send function; a refused origin
 * throws from live() itself, before a command exists.
 */
#include "VantelyAccessClient/Relay/PairingTransport.hpp"

#include <utility>

#include "VantelyAccessClient/Relay/PairingServicePost.hpp"

namespace vantely {

PairingTransport PairingTransport::live(const URL& origin, bool allowLocalHTTP, runtime::asio::any_io_executor executor,
                                        runtime::Clock clock) {
    auto endpoint = pairingServicePost(origin, allowLocalHTTP, "v1/pairing",
                                       ServicePostBounds{maximumCommandBytes, maximumReplyBytes},
                                       AccessDiagnosticEvent::Stage::pairingRequest, std::move(executor),
                                       std::move(clock));
    // Copies of the transport share this endpoint, so they also share its HTTP client and its
    // limit of two concurrent requests.
    return PairingTransport{[endpoint](PairingCommand command) {
        return sendPairingServiceCommand<PairingReply>(endpoint, std::move(command), maximumReplyBytes);
    }};
}

}  // namespace vantely
