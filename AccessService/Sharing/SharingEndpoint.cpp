/*
 * Turns a request to the sharing path into a command, runs it in one database transaction and
 * answers with its reply. `sharingRoute` gives `answerCommand` a callback that starts
 * `runSharingCommand`, which picks the matching function through `SharingRunner`. After a
 * withdrawal has been committed, it also ends the relay sessions of that share.
 */
#include "AccessService/Sharing/SharingEndpoint.hpp"

#include "AccessService/Pairing/JSONCommandRoute.hpp"
#include "AccessService/Sharing/SharingCommands.hpp"

namespace vantely::service {
namespace {

// Has one overload for each command alternative, so `std::visit` selects by type and an
// alternative without an overload fails to compile. Withdraw ignores `now` because a withdrawal
// has no expiry check.
struct SharingRunner {
    std::int64_t now;

    TemporarySharingReply operator()(SQLiteConnection& c, const TemporarySharingCommand::Publish& command) const {
        return publishShare(c, command.value, now);
    }
    TemporarySharingReply operator()(SQLiteConnection& c, const TemporarySharingCommand::Inspect& command) const {
        return inspectShare(c, command.value, now);
    }
    TemporarySharingReply operator()(SQLiteConnection& c, const TemporarySharingCommand::Withdraw& command) const {
        return withdrawShare(c, command.value);
    }
};

/// The relay route of the share a successful withdrawal ended.
std::optional<AccessRoute> withdrawnRoute(const TemporarySharingCommand& command) {
    // Publish and inspect give null here and so end no sessions.
    const auto* withdraw = std::get_if<TemporarySharingCommand::Withdraw>(&command.value);
    if (!withdraw) return std::nullopt;
    const auto& invitation = withdraw->value.payload.invitation.payload;
    return AccessRoute{AccessRoute::Temporary{invitation.id, invitation.host.id}};
}

// Takes its parameters by value: the coroutine frame then owns them while it is suspended, which
// the reference captures below depend on.
asio::awaitable<TemporarySharingReply> runSharingCommand(std::shared_ptr<ServiceDatabase> database, ServiceClock clock,
                                                         RelaySessions relaySessions, TemporarySharingCommand command) {
    // The time is read before the transaction is awaited, so expiry is judged by when the command
    // began, not by when the database got to it.
    SharingRunner runner{clock.wallSeconds()};
    TemporarySharingReply reply = co_await database->transaction([&](SQLiteConnection& connection) {
        return std::visit([&](const auto& value) { return runner(connection, value); }, command.value);
    });
    // Only once the withdrawal is durable, so no new session starts on it.
    if (auto route = withdrawnRoute(command)) relaySessions.endRoute(*route);
    co_return reply;
}

}  // namespace

PostRoute sharingRoute(std::shared_ptr<ServiceDatabase> database, ServiceClock clock, RelaySessions relaySessions) {
    CommandBounds bounds{maximumSharingBodyBytes, maximumSharingReplyBytes};
    return PostRoute{
        "/v1/sharing", maximumSharingBodyBytes, [database, clock, relaySessions, bounds](ServiceRequest request) {
            return answerCommand<TemporarySharingCommand, TemporarySharingReply>(
                std::move(request), bounds, [database, clock, relaySessions](TemporarySharingCommand command) {
                    return runSharingCommand(database, clock, relaySessions, std::move(command));
                });
        }};
}

}  // namespace vantely::service
