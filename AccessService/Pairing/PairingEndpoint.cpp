/*
 * Serves the pairing route: a request body is decoded to a PairingCommand, run against the
 * database in one transaction and answered as JSON. pairingRoute builds the handler, answerCommand
 * does the decoding and the size limits, and runPairingCommand opens the transaction in which
 * PairingRunner picks the function for the command's type. A refusal thrown in there leaves
 * through runPairingCommand, and replyOrRefusal turns it into a failure reply.
 */
#include "AccessService/Pairing/PairingEndpoint.hpp"

#include <stdexcept>

#include "AccessService/Pairing/JSONCommandRoute.hpp"
#include "AccessService/Pairing/PairingGroupCommands.hpp"
#include "AccessService/Pairing/PairingInvitationCommands.hpp"
#include "AccessService/Pairing/PairingQueries.hpp"

namespace vantely::service {
namespace {

// Visitor for std::visit with one overload per command type, so a command type added without its
// overload fails to build.
struct PairingRunner {
    std::int64_t now;
    std::uint16_t policyLifetimeSeconds;

    PairingReply operator()(SQLiteConnection& c, const PairingCommand::Bootstrap& command) const {
        return bootstrapGroup(c, command.value);
    }
    PairingReply operator()(SQLiteConnection& c, const PairingCommand::CreateInvitation& command) const {
        return createInvitation(c, command.value, now);
    }
    PairingReply operator()(SQLiteConnection& c, const PairingCommand::Inspect& command) const {
        return inspectInvitation(c, command.value, now);
    }
    PairingReply operator()(SQLiteConnection& c, const PairingCommand::Claim& command) const {
        return claimInvitation(c, command, now);
    }
    PairingReply operator()(SQLiteConnection& c, const PairingCommand::Query& command) const {
        return answerQuery(c, command.value, now);
    }
    PairingReply operator()(SQLiteConnection& c, const PairingCommand::Mutate& command) const {
        return mutateGroup(c, command.value, now);
    }
    PairingReply operator()(SQLiteConnection& c, const PairingCommand::RefreshPolicy& command) const {
        return refreshPolicy(c, command.value, now, policyLifetimeSeconds);
    }
};

asio::awaitable<PairingReply> runPairingCommand(std::shared_ptr<ServiceDatabase> database, ServiceClock clock,
                                                std::uint16_t policyLifetimeSeconds, std::chrono::seconds refreshDelay,
                                                PairingCommand command) {
    // The clock is read once, before the transaction, so each check within a command compares
    // against the same second.
    PairingRunner runner{clock.wallSeconds(), policyLifetimeSeconds};
    // The lambdas may capture by reference because runner and command live in this coroutine's
    // frame, which stays in place while it is suspended here.
    PairingReply reply = co_await database->transaction([&](SQLiteConnection& connection) {
        return std::visit([&](const auto& value) { return runner(connection, value); }, command.value);
    });
    // The wait comes after the transaction has ended, so it does not keep one open. A refused
    // refresh has already thrown by now and is not delayed.
    if (refreshDelay > std::chrono::seconds(0) && std::holds_alternative<PairingCommand::RefreshPolicy>(command.value)) {
        auto holding = clock.continuous.sleep(refreshDelay);
        co_await std::move(holding);
    }
    co_return reply;
}

}  // namespace

PostRoute pairingRoute(std::shared_ptr<ServiceDatabase> database, ServiceClock clock,
                       std::uint16_t policyLifetimeSeconds, std::chrono::seconds refreshDelay) {
    // Checked when the route is built, so a bad setting fails there and not at the first refresh:
    // 1 and 300 pass, 0 and 301 throw.
    if (policyLifetimeSeconds < 1 || policyLifetimeSeconds > 300)
        throw std::invalid_argument("A policy lifetime lies between 1 and 300 seconds.");
    CommandBounds bounds{maximumPairingBodyBytes, maximumPairingReplyBytes};
    return PostRoute{"/v1/pairing", maximumPairingBodyBytes,
                     [database, clock, policyLifetimeSeconds, refreshDelay, bounds](ServiceRequest request) {
                         // The captures are copies because the handler outlives this call.
                         // runPairingCommand takes its arguments by value in turn, so its frame
                         // owns them across suspensions.
                         return answerCommand<PairingCommand, PairingReply>(
                             std::move(request), bounds,
                             [database, clock, policyLifetimeSeconds, refreshDelay](PairingCommand command) {
                                 return runPairingCommand(database, clock, policyLifetimeSeconds, refreshDelay,
                                                          std::move(command));
                             });
                     }};
}

}  // namespace vantely::service
