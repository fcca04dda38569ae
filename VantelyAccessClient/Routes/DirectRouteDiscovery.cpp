#include "VantelyAccessClient/Routes/DirectRouteDiscovery.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Routes/RouteAttemptSpan.hpp"
#include "VantelyAccessClient/Routes/DirectTCPCarrierDial.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"

namespace vantely {

namespace {

namespace asio = runtime::asio;
using Transport = RouteAttemptDiagnostics::Transport;
using End = RouteAttemptDiagnostics::End;

/// What the search carries from round to round.
struct SearchState {
    /// The allocation's offer, used by the first round only.
    std::optional<RelayAllocation> pending;
    /// Counts the candidates chosen so far, whatever became of them.
    std::int64_t attempt = 0;
};

/// The candidates of this round: the allocation's offer first, a fresh offer
/// from the service after. Their failures fail the round.
asio::awaitable<std::vector<DirectRouteCandidate>> roundCandidates(const DirectRouteResolver& resolver,
                                                                  SearchState& state) {
    if (state.pending) {
        RelayAllocation allocation = std::move(*state.pending);
        state.pending.reset();
        co_return resolver.validate(allocation).candidates;
    }
    auto resolving = resolver.resolve();
    DirectRouteResolution resolution = co_await std::move(resolving);
    co_return std::move(resolution.candidates);
}

/// One attachment attempt, admitted by the budget and bracketed by a span;
/// the budget's ticket goes back whatever happens, also when cancelled.
asio::awaitable<void> attemptCandidate(std::shared_ptr<TraversalSession> session, const DirectRouteResolver& resolver,
                                       DirectRouteCandidate candidate, std::int64_t index,
                                       PairedLANPeerRequest::IdentityProvider identity, DirectNetworkPolicy network,
                                       std::shared_ptr<DirectAttemptBudget> budget) {
    // The token first: an await between the admission and the try could throw and keep the ticket.
    auto token = co_await runtime::currentCancellation();
    const UUID ticket = budget->admit(resolver.route);
    auto span = RouteAttemptSpan::begin(Transport::mappedTCP, index, nullptr,
                                        [clock = session->clock()] { return clock.now(); });
    std::exception_ptr failure;
    try {
        auto connecting = connectTCPCarrier(session, std::move(candidate.address), candidate.port,
                                            std::move(identity), std::move(network));
        co_await std::move(connecting);
    } catch (...) {
        failure = std::current_exception();
    }
    budget->release(ticket);
    if (!failure) {
        span.finish(End::selected);
        co_return;
    }
    span.finish(token.isCancelled() ? End::cancelled : End::failed, failure);
    std::rethrow_exception(failure);
}

/// One round; throws what failed it. An empty candidate list is no failure.
asio::awaitable<void> searchRound(std::shared_ptr<TraversalSession> session, const DirectRouteResolver& resolver,
                                  SearchState& state, const PairedLANPeerRequest::IdentityProvider& identity,
                                  const DirectNetworkPolicy& network,
                                  const std::shared_ptr<DirectAttemptBudget>& budget) {
    auto listing = roundCandidates(resolver, state);
    std::vector<DirectRouteCandidate> candidates = co_await std::move(listing);
    if (candidates.empty()) co_return;
    const std::int64_t index = state.attempt % static_cast<std::int64_t>(candidates.size());
    ++state.attempt;
    auto attempting = attemptCandidate(session, resolver, std::move(candidates[index]), index, identity, network,
                                       budget);
    co_await std::move(attempting);
}

/// The one event of a failed round: the direct road, no candidate, no end.
void recordFailedRound(const std::exception_ptr& failure) {
    using Event = AccessDiagnosticEvent;
    Event::Details details;
    details.routeAttempt = RouteAttemptDiagnostics{Transport::mappedTCP, std::nullopt, std::nullopt};
    AccessDiagnostics::record(
        Event::make(UUID::random(), Event::Stage::routeAttempt, Event::Outcome::failed, failure, std::move(details)));
}

asio::awaitable<bool> claimSearch(const std::shared_ptr<TraversalSession>& session) {
    auto claiming = session->isolated([](TraversalSession& self) { return self.claimDirectRouteSearch(); });
    co_return co_await std::move(claiming);
}

asio::awaitable<bool> hasTCPCarrier(const std::shared_ptr<TraversalSession>& session) {
    auto reading = session->isolated([](TraversalSession& self) { return self.hasTCPCarrier(); });
    co_return co_await std::move(reading);
}

}  // namespace

asio::awaitable<void> discoverDirectRoutes(std::shared_ptr<TraversalSession> session, DirectRouteResolver resolver,
                                           RelayAllocation allocation, PairedLANPeerRequest::IdentityProvider identity,
                                           DirectNetworkPolicy network, std::shared_ptr<DirectAttemptBudget> budget) {
    if (!co_await claimSearch(session)) co_return;
    auto token = co_await runtime::currentCancellation();
    SearchState state{std::move(allocation), 0};
    try {
        for (;;) {
            if (token.isCancelled() || session->lifetime->isClosed()) co_return;
            // While a TCP carrier runs the search only waits: it resumes once that carrier is gone.
            if (!co_await hasTCPCarrier(session)) {
                std::exception_ptr failure;
                try {
                    co_await searchRound(session, resolver, state, identity, network, budget);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure && !token.isCancelled() && !session->lifetime->isClosed()) recordFailedRound(failure);
            }
            auto pausing =
                session->clock().sleep(TraversalTimings::directRoutePause +
                                       TraversalTimings::jitterUpTo(TraversalTimings::directRoutePauseJitter));
            co_await std::move(pausing);
        }
    } catch (...) {
        // Only a cancelled check or pause gets here: the search ends, as it never throws.
    }
}

}  // namespace vantely
