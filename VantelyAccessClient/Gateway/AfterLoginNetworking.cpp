/*
 * Supplies a networking value that keeps the worker from activating, with a prepare that throws if
 * called.
 */
#include "VantelyAccessClient/Gateway/AfterLoginNetworking.hpp"

#include "VantelyAccessClient/Transport/GatewayError.hpp"

namespace vantely {

AfterLoginNetworking AfterLoginNetworking::unavailable() {
    return {false, []() -> PreparedAfterLoginListener { throw GatewayFailure(GatewayError::closed); }};
}

}  // namespace vantely
