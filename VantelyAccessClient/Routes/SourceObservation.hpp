#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"
#include "VantelyAccessClient/Routes/SourceObservationBudget.hpp"

// One source observation: a short WebSocket from one local address of the
// host to the service's control endpoint, on which the host proves it holds
// its registered lease (a signed `observeSource` request and a signed proof
// over the service's challenge) and the service answers with the public
// source address it saw, echoing the request.
//
// Failures: a URL, registration, port list or local address that the checks
// refuse (SourceObservationChecks.hpp), a challenge, local endpoint, event,
// echo or expiry that is not as asked, and any message that is not one
// binary message of 1 to 16384 bytes are `PairingError::invalidProof`; no
// budget slot (SourceObservationBudget.hpp) or a registration over 16384
// bytes is `PairingError::capacity`; the time limit is
// `PeerTLSError::timedOut`; network errors, and JSON that does not decode,
// pass on. Cancellation of the
// calling task wins over the time limit, and the time limit over the
// failure it caused. The connection never outlives the call.

namespace vantely {

/// What tests replace.
struct SourceObservationOptions {
    /// Times the limit and the budget's window.
    runtime::Clock clock = runtime::Clock::continuous();
    /// Whole seconds since 1970, for the request, the proof and the expiry check.
    std::function<std::int64_t()> wallSeconds;
    std::shared_ptr<SourceObservationBudget> budget = SourceObservationBudget::shared();
    /// The host a secure URL must name.
    std::string serviceHostName;
    /// Where the connection's socket work runs: one serial queue for every
    /// observation of the process.
    runtime::asio::any_io_executor executor;

    SourceObservationOptions();
};

struct SourceObservation {
    /// Longest message in either direction.
    static constexpr std::size_t maximumMessageBytes = 16384;

    /// One observation from `localAddress` covering `ports`, for the lease
    /// that `registration` (an `open` request) registered, within `timeout`.
    static runtime::asio::awaitable<DirectSourceObservation> observe(std::string url, std::string localAddress,
                                                                     std::vector<std::uint16_t> ports,
                                                                     RendezvousRequest registration,
                                                                     PairingSigner signer,
                                                                     runtime::Clock::duration timeout,
                                                                     SourceObservationOptions options = {});
};

}  // namespace vantely
