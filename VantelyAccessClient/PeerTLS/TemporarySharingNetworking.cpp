/*
 * Both functions are filled in rather than left empty, so a caller that skips isQualified still
 * gets a PairingFailure to handle, not a std::bad_function_call.
 */
#include "VantelyAccessClient/PeerTLS/TemporarySharingNetworking.hpp"

#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

TemporarySharingNetworking TemporarySharingNetworking::unavailable() {
    return {false,
            [](const TemporaryHostRouteRequest&) -> PreparedTemporaryHostRoute {
                throw PairingFailure(PairingError::unavailable);
            },
            [](const TemporaryGuestRouteRequest&) -> PreparedTemporaryGuestRoute {
                throw PairingFailure(PairingError::unavailable);
            }};
}

}  // namespace vantely
