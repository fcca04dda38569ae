#pragma once

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"

// The exchange with the service's rendezvous endpoint, as a transport built
// from a base URL carries it (RendezvousTransport.hpp tells its failures).

namespace vantely {

/// The result a reply body gives the request it answers: the decoder's
/// error for a body that is no RendezvousResponse (more than the reply bound
/// is never parsed), PairingError::invalidProof for the digest of another
/// request, whatever its result, and the PairingError of a `failure` result.
RendezvousResponse::Result rendezvousResult(ByteView body, const RendezvousRequest& sent);

/// The exchange with "<base>/v3/rendezvous" over one HTTP client that every
/// copy shares: its requests run on `executor` and time out on `clock`.
/// `base` was accepted as a service base URL.
RendezvousTransport::Send rendezvousExchange(const URL& base, runtime::asio::any_io_executor executor,
                                             runtime::Clock clock);

}  // namespace vantely
