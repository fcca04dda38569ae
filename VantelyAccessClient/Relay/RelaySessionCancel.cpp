/*
 * Sends one signed rendezvous request without making the caller wait for it. cancelRelaySession
 * fixes the operation and the executor, sendSignedOnce spawns the task, and signAndSend awaits the
 * identity, the signature and the send in that order.
 */
#include "VantelyAccessClient/Relay/RelaySessionCancel.hpp"

#include <exception>
#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely {

namespace {

// Every argument is taken by value because the coroutine runs on after its caller has returned; a
// reference here could dangle.
runtime::asio::awaitable<void> signAndSend(AccessRoute route, RendezvousRequest::Operation operation,
                                           PairingSigner signer, RendezvousTransport::Send send,
                                           std::function<std::int64_t()> now) {
    try {
        PairingDevice identity = co_await signer.identity();
        // The issue time is read only after the identity has arrived, so a slow identity lookup
        // does not age the request.
        RendezvousRequest request{std::move(route), std::move(identity), std::move(operation), now(), UUID::random(),
                                  std::nullopt,     std::nullopt};
        auto signed_ = co_await signer.sign(std::move(request));
        co_await send(std::move(signed_));
    } catch (const std::exception&) {
        // What was given back ends here whatever the service says.
    }
}

}  // namespace

void sendSignedOnce(runtime::asio::any_io_executor executor, AccessRoute route,
                    RendezvousRequest::Operation operation, PairingSigner signer, RendezvousTransport::Send send,
                    std::function<std::int64_t()> now) {
    runtime::spawn(std::move(executor), signAndSend(std::move(route), std::move(operation), std::move(signer),
                                                    std::move(send), std::move(now)));
}

void cancelRelaySession(AccessRoute route, UUID sessionID, PairingSigner signer, RendezvousTransport transport,
                        std::function<std::int64_t()> now) {
    sendSignedOnce(traversalExecutor(), std::move(route), RendezvousRequest::Cancel{sessionID}, std::move(signer),
                   std::move(transport.send), std::move(now));
}

}  // namespace vantely
