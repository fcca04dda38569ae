#pragma once

#include <functional>
#include <memory>

#include "VantelyAccessClient/Records/PeerCarriagePath.hpp"
#include "VantelyAccessClient/Routes/RelayControllerRoute.hpp"
#include "VantelyAccessClient/Transport/GatewayPathObservation.hpp"
#include "VantelyAccessClient/Records/InternetRouteSelection.hpp"

// What a connect plan does once its race has a winner: a road other than the
// relay closes the relay route and is reported once; the relay tunnel is
// reported whenever its carriage path is known or changes (nothing while the
// tunnel has not found one yet). Every report goes to the path observation
// first, then to `onPath`, from whichever thread the report comes on.

namespace vantely {

using InternetSelectionHandler = std::function<void(const InternetRouteSelection&)>;

InternetSelectionHandler makeInternetSelectionHandler(std::shared_ptr<RelayControllerRoute> relay,
                                                      std::shared_ptr<GatewayPathObservation> observation,
                                                      std::function<void(const InternetRouteSelection&)> onPath);

/// The selection that describes a tunnel carried by `path`.
InternetRouteSelection selectionOf(const PeerCarriagePath& path);

}  // namespace vantely
