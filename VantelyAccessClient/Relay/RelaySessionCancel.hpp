#pragma once

#include <cstdint>
#include <functional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"

// Gives something back to the service: a relay session (a signed `cancel`)
// or a host's lease (a signed `withdraw`), sent once in a task of its own.
// Whoever ends a session or a lease does not wait for the service, and
// nothing can be done about a request that fails, so its reply and every
// failure (identity, signing, sending) are dropped: the service lets what is
// left expire.

namespace vantely {

/// Signs `operation` on `route` as `signer`, issued at `now()` (whole seconds
/// since 1970) under a fresh nonce, and sends it once through `send` in a
/// task on `executor`. Returns at once.
void sendSignedOnce(runtime::asio::any_io_executor executor, AccessRoute route,
                    RendezvousRequest::Operation operation, PairingSigner signer, RendezvousTransport::Send send,
                    std::function<std::int64_t()> now);

/// Cancels `sessionID` on `route` through sendSignedOnce on the traversal executor.
void cancelRelaySession(AccessRoute route, UUID sessionID, PairingSigner signer, RendezvousTransport transport,
                        std::function<std::int64_t()> now);

}  // namespace vantely
