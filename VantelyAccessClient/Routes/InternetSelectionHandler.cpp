/*
 * Turns the winner of a route race into path reports. A winner other than the relay is reported as
 * it stands, while a relay winner is translated from the path that carries its tunnel, first from
 * the path known now and later on each change. Both cases share one report function, which records
 * the selection before passing it to the caller.
 */
#include "VantelyAccessClient/Routes/InternetSelectionHandler.hpp"

#include <type_traits>
#include <utility>

namespace vantely {

InternetRouteSelection selectionOf(const PeerCarriagePath& path) {
    return std::visit(
        [](const auto& carriage) -> InternetRouteSelection {
            using Carriage = std::decay_t<decltype(carriage)>;
            // DirectTCP and DirectUDP are matched by type and everything else becomes Relay, so a
            // new carriage alternative would compile and be reported as Relay unless it gets its
            // own branch.
            if constexpr (std::is_same_v<Carriage, PeerCarriagePath::DirectTCP>)
                return {InternetRouteSelection::DirectTCP{carriage.route}};
            else if constexpr (std::is_same_v<Carriage, PeerCarriagePath::DirectUDP>)
                return {InternetRouteSelection::DirectUDP{carriage.address, carriage.port, carriage.roundTrip,
                                                          carriage.route}};
            else
                return {InternetRouteSelection::Relay{}};
        },
        path.value);
}

InternetSelectionHandler makeInternetSelectionHandler(std::shared_ptr<RelayControllerRoute> relay,
                                                      std::shared_ptr<GatewayPathObservation> observation,
                                                      std::function<void(const InternetRouteSelection&)> onPath) {
    // The report holds no relay route: the route keeps the observer.
    auto report = [observation = std::move(observation), onPath = std::move(onPath)](const InternetRouteSelection& selection) {
        observation->record(selection);
        onPath(selection);
    };
    return [relay = std::move(relay), report = std::move(report)](const InternetRouteSelection& selection) {
        if (!std::holds_alternative<InternetRouteSelection::Relay>(selection.value)) {
            // The relay lost the race, so it is torn down fully before the winner is reported.
            relay->close();
            report(selection);
            return;
        }
        // The reported selection follows the carriage, not the race: a Relay winner whose tunnel
        // runs over DirectUDP is reported as DirectUDP.
        auto current = relay->observeCarriagePath([report](const PeerCarriagePath& path) { report(selectionOf(path)); });
        // A path that is already known comes back as the return value, so it is reported here; an
        // empty result reports nothing.
        if (current) report(selectionOf(*current));
    };
}

}  // namespace vantely
