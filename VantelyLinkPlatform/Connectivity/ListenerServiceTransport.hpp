#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/URL.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"

// The rendezvous transport of the host's listeners: the service's own base,
// or the one the environment names (VANTELY_ACCESS_SERVICE_URL) when it is a
// URL at all. Plain "http" is let through only to a loopback service run for
// local testing; the transport itself refuses every other base it does not
// accept (PairingError::invalidLink). Traversal sessions over a secure
// service map their UDP socket on the router; local-test ones map nothing.

namespace vantely {

inline constexpr std::string_view serviceURLVariable = "VANTELY_ACCESS_SERVICE_URL";

/// The base a listener's transport is built for.
struct ListenerServiceBase {
    URL url;
    /// Exactly when the base is spelt with the scheme "http".
    bool allowLocalHTTP = false;
};

/// `configured` when it parses as a URL, else "https://<service host>".
/// PairingError::invalidLink when even the built-in base is no URL (a host
/// name from the environment that makes none).
ListenerServiceBase resolveListenerServiceBase(const std::optional<std::string>& configured);

/// What the transport is built from; tests replace both.
struct ListenerServiceSources {
    /// One environment variable's value; none when unset.
    std::function<std::optional<std::string>(std::string_view name)> environment;
    /// The direct-route switches the transport starts with.
    std::function<TransportTestPolicy()> testPolicy;

    /// The process's environment and the user's stored test policy.
    static ListenerServiceSources process();
};

/// The transport over the resolved base, carrying the stored test policy.
/// The transport's refusal of the base passes on unchanged.
RendezvousTransport listenerServiceTransport(const ListenerServiceSources& sources = ListenerServiceSources::process());

}  // namespace vantely
