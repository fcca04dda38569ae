#pragma once

#include <utility>

#include "Platform/Core/URL.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"

namespace vantely {

/// A transport whose exchange is `send`, over a loopback relay base, so its
/// traversal configuration is the local-test one.
inline RendezvousTransport scriptedRendezvous(RendezvousTransport::Send send) {
    return RendezvousTransport(*URL::parse("ws://127.0.0.1/v3/relay"), std::nullopt, std::move(send));
}

}  // namespace vantely
