#pragma once

#include <functional>

#include "Platform/Settings/ServiceSettings.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"

// The rendezvous transport of the host's listeners, over the configured
// service's base (ServiceSettings::serviceBaseURL). Plain "http" is let
// through only to a loopback service run for local testing; the transport
// itself refuses every other base it does not accept
// (PairingError::invalidLink). Traversal sessions over a secure service map
// their UDP socket on the router; local-test ones map nothing.

namespace vantely {

/// What the transport is built from; tests replace both.
struct ListenerServiceSources {
    /// The service settings the transport is built for.
    std::function<settings::ServiceSettings()> settings;
    /// The direct-route switches the transport starts with.
    std::function<TransportTestPolicy()> testPolicy;

    /// The process's service settings and the user's stored test policy.
    static ListenerServiceSources process();
};

/// The transport over the configured base, carrying the stored test policy.
/// The transport's refusal of the base, and a configuration that cannot be
/// used (settings::ServiceSettingsFailure), pass on unchanged.
RendezvousTransport listenerServiceTransport(const ListenerServiceSources& sources = ListenerServiceSources::process());

}  // namespace vantely
