#pragma once

#include <memory>

#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerConnectivityScope.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerDemandIdentifiers.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerMappingAdapter.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteCatalog.hpp"

namespace vantely {

/// The parts of one made host listener that routing reaches through its adapter.
struct ListenerAdapterParts {
    std::shared_ptr<PeerTLSListener> listener;
    ListenerDemandIdentifiers demands;
    /// Never destroyed before the process ends.
    ListenerRouteCatalog* catalog = nullptr;
    std::shared_ptr<ListenerConnectivityScope> connectivity;
    std::shared_ptr<RelayHostScope> relay;
};

/// The adapter over those parts: the listener's two demands at its bound
/// port (none before it is bound); each route update, while still the newest,
/// into the catalog, the connectivity record and the relay publication; and
/// the listener's own closing, which first closes the connectivity scope.
ListenerMappingAdapter makeListenerMappingAdapter(ListenerAdapterParts parts);

}  // namespace vantely
