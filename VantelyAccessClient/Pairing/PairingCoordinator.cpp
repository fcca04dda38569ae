/*
 * Builds the coordinator and supplies steps its operations share: signing a query, sending a
 * command and checking that waiting work is still current. The transports are settled before
 * construction, so the constructor only stores them.
 */
#include "VantelyAccessClient/Pairing/PairingCoordinator.hpp"

#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely {

namespace asio = runtime::asio;

std::shared_ptr<PairingCoordinator> PairingCoordinator::create(asio::any_io_executor executor,
                                                               Dependencies dependencies) {
    // Made before the coordinator, so an unacceptable origin throws while nothing exists yet.
    auto ownerTransport = dependencies.ownerTransport
                              ? *dependencies.ownerTransport
                              : PairingTransport::live(dependencies.origin, dependencies.allowLocalHTTP, executor);
    auto factory = dependencies.transportFactory;
    if (!factory)
        factory = [executor, allowLocalHTTP = dependencies.allowLocalHTTP](const URL& origin) {
            // Uses captured copies, because the factory can run long after create() has returned.
            return PairingTransport::live(origin, allowLocalHTTP, executor);
        };
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<PairingCoordinator>(
        new PairingCoordinator(executor, std::move(dependencies), std::move(ownerTransport), std::move(factory)));
}

PairingCoordinator::PairingCoordinator(const asio::any_io_executor& executor, Dependencies dependencies,
                                       PairingTransport ownerTransport, TransportFactory transportFactory)
    : actor_(executor),
      signer_(std::move(dependencies.signer)),
      storage_(std::move(dependencies.storage)),
      ownerTransport_(std::move(ownerTransport)),
      origin_(std::move(dependencies.origin)),
      allowLocalHTTP_(dependencies.allowLocalHTTP),
      now_(std::move(dependencies.now)),
      onOwnerPolicyChanged_(std::move(dependencies.onOwnerPolicyChanged)),
      transportFactory_(std::move(transportFactory)) {}

asio::awaitable<SignedPairing<PairingQuery>> PairingCoordinator::signQuery(PairingQuery::Operation operation,
                                                                           UUID groupID,
                                                                           std::optional<UUID> invitationID,
                                                                           std::optional<UUID> claimID) {
    // Time and nonce are taken anew on each call, so a repeated query is a new message.
    PairingQuery query{operation, groupID, invitationID, claimID, now_(), UUID::random()};
    auto signing = signer_.sign(std::move(query));
    co_return co_await std::move(signing);
}

asio::awaitable<PairingReply> PairingCoordinator::send(const PairingTransport& transport, PairingCommand command) {
    // Checked before the transport gets the command, so an already cancelled task sends nothing.
    co_await runtime::throwIfCancelled();
    auto sending = transport.send(std::move(command));
    PairingReply reply = co_await std::move(sending);
    // Throwing the service's own error here keeps exchange() from replacing it with its otherReply
    // error.
    if (const auto* refused = std::get_if<PairingReply::Failure>(&reply.value)) fail(refused->value);
    co_return reply;
}

// The counter is passed by reference so that it is read after the await, while the generation is
// the caller's earlier copy. If the caller kept 4 and the counter now stands at 5, the work ends
// as cancelled. The counter must outlive the await.
asio::awaitable<void> PairingCoordinator::ensureGeneration(std::int64_t generation, const std::int64_t& current) {
    co_await runtime::throwIfCancelled();
    if (generation != current) runtime::throwTaskCancellation();
}

}  // namespace vantely
