/*
 * Wires one listener to a relay standby. The standby's questions are answered from the inputs, and
 * its reports go to the connectivity scope, which a lasting failure closes before the listener.
 * The callbacks outlive this call, so they capture their own copies of the shared pointers, and
 * the port callback holds the listener only weakly.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerRelayStandby.hpp"

#include <chrono>

namespace vantely {

std::int64_t ListenerRelayInputs::wallClockSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<RelayHostScope> makeListenerRelayStandby(ListenerRelayInputs inputs, RelayHostScopeOptions options) {
    std::weak_ptr<PeerTLSListener> listener = inputs.listener;
    const auto& connectivity = inputs.connectivity;
    RelayHostScope::Parts parts{
        .signer = std::move(inputs.signer),
        .transport = std::move(inputs.transport),
        .route = std::move(inputs.route),
        .port = [listener]() -> std::optional<std::uint16_t> {
            // The listener may be gone when the standby asks; that gives the same answer as a
            // listener without a bound port.
            auto held = listener.lock();
            return held ? held->boundPort() : std::nullopt;
        },
        .verify = std::move(inputs.verify),
        .onFailure =
            [connectivity, closeListener = std::move(inputs.closeListener)] {
                connectivity->close();
                closeListener();
            },
        .now = std::move(inputs.now),
        .availability = [connectivity](RelayHostAvailability availability) { connectivity->reportRelay(availability); },
        .tunnelObservation = [connectivity](
                                 const UUID& session,
                                 std::optional<std::uint16_t> port) { connectivity->reportRelayPort(port, session); },
        .pathObservation = [connectivity](const UUID& session,
                                          const PeerCarriagePath& path) { connectivity->reportPath(path, session); },
        .testPolicy = std::move(inputs.testPolicy),
    };
    auto standby = RelayHostScope::create(std::move(parts), std::move(options));
    // `inputs.listener` is still set here because only a weak copy was taken from it above.
    standby->attach(*inputs.listener);
    return standby;
}

}  // namespace vantely
