#include "VantelyAccessClient/Relay/RelaySessionCancel.hpp"

#include <exception>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely {

namespace {

runtime::asio::awaitable<void> sendCancel(AccessRoute route, UUID sessionID, PairingSigner signer,
                                          RendezvousTransport transport, std::function<std::int64_t()> now) {
    try {
        PairingDevice identity = co_await signer.identity();
        RendezvousRequest request{std::move(route), std::move(identity), RendezvousRequest::Cancel{sessionID},
                                  now(), UUID::random(), std::nullopt, std::nullopt};
        auto signed_ = co_await signer.sign(std::move(request));
        co_await transport.send(std::move(signed_));
    } catch (const std::exception&) {
        // The session ends here whatever the service says.
    }
}

}  // namespace

void cancelRelaySession(AccessRoute route, UUID sessionID, PairingSigner signer, RendezvousTransport transport,
                        std::function<std::int64_t()> now) {
    runtime::spawn(traversalExecutor(), sendCancel(std::move(route), sessionID, std::move(signer),
                                                   std::move(transport), std::move(now)));
}

}  // namespace vantely
