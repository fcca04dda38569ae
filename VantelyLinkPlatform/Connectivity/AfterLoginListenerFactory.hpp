#pragma once

#include <memory>
#include <utility>

#include "VantelyAccessClient/Gateway/PreparedAfterLoginListener.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyLinkPlatform/Connectivity/DeviceIdentityStore.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerFactoryEnvironment.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerMappingAdapter.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerPortPolicy.hpp"
#include "VantelyLinkPlatform/Connectivity/PairedHostMembership.hpp"

namespace vantely {

/// What the worker's persistent listeners are built over.
struct AfterLoginListenerSources {
    /// This Mac's TLS identity, read on every bind.
    std::shared_ptr<DeviceIdentityStore> identities;
    /// The enrolled group's policy.
    PairedHostMembership::GroupSource loadGroup;
    /// Signs the standby's requests; its identity is this Mac's device record.
    PairingSigner signer;
};

/// One persistent host listener of the worker, not started: the paired
/// local-network host (ports of `policy`'s role), its relay standby under
/// this Mac's paired route (offers checked against the group) and its
/// accounting in the environment's catalog; with the adapter through which
/// routing maps its port. The host's, the transport's and the attachment's
/// errors pass on; whatever was made by then is released unstarted.
std::pair<PreparedAfterLoginListener, ListenerMappingAdapter> makeAfterLoginListener(
    ListenerPortPolicy policy, const AfterLoginListenerSources& sources, const ListenerFactoryEnvironment& environment);

}  // namespace vantely
