#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"
#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

// The policy refresh of the host gateway: one at a time, shared by every
// caller, renewing every open lease after it and scheduling the next.
//
// A caller that is cancelled (a handshake whose deadline came, say) stops
// only its own wait: the refresh goes on for the others, and only a stop
// cancels it. Were the creator's cancellation to reach the shared refresh, one
// slow answer of the pairing service would stop the gateway and end every
// session.

namespace vantely {

namespace asio = runtime::asio;

asio::awaitable<runtime::ContinuousInstant> HostGateway::refreshPolicy() {
    auto self = shared_from_this();
    return actor_.run([self]() { return self->refreshOnActor(); });
}

asio::awaitable<runtime::ContinuousInstant> HostGateway::refreshOnActor() {
    if (!accepting_ || stopped_ || enabling_ || !admission_.isOpen()) throw GatewayFailure(GatewayError::closed);
    if (!refresh_) {
        auto self = shared_from_this();
        auto result = std::make_shared<RefreshResult>();
        const UUID id = UUID::random();
        const std::int64_t generation = generation_;
        const std::int64_t epoch = admission_.epoch();
        auto task = runtime::spawn(actor_.executor(), [self, id, generation, epoch, result]() -> asio::awaitable<void> {
            try {
                auto refreshing = self->performPolicyRefresh(id, generation, epoch);
                result->deadline = co_await std::move(refreshing);
            } catch (...) {
                result->error = std::current_exception();
            }
            self->clearRefresh(id);
        });
        refresh_ = Refresh{id, std::move(task), std::move(result)};
    }
    Refresh joined = *refresh_;
    auto joining = joined.task.join();
    co_await std::move(joining);
    if (joined.result->error) std::rethrow_exception(joined.result->error);
    // A refresh cancelled before its body ran has neither.
    if (!joined.result->deadline) runtime::throwTaskCancellation();
    co_return *joined.result->deadline;
}

void HostGateway::clearRefresh(const UUID& id) {
    if (refresh_ && refresh_->id == id) refresh_.reset();
}

void HostGateway::throwIfObsolete(std::int64_t generation, std::int64_t epoch,
                                  const runtime::CancellationToken& token) const {
    if (generation_ != generation || admission_.epoch() != epoch || !admission_.isOpen() || token.isCancelled()) {
        runtime::throwTaskCancellation();
    }
}

asio::awaitable<runtime::ContinuousInstant> HostGateway::performPolicyRefresh(UUID id, std::int64_t generation,
                                                                              std::int64_t epoch) {
    auto token = co_await runtime::currentCancellation();
    std::exception_ptr failure;
    try {
        auto refreshing = authority_->refreshPolicy();
        runtime::ContinuousInstant deadline = co_await std::move(refreshing);
        const runtime::ContinuousInstant now = clock_.read().instant;
        const auto remaining = deadline - now;
        if (remaining < GatewayTimings::minimumFreshness) throw PairingFailure(PairingError::expired);
        throwIfObsolete(generation, epoch, token);
        auto renewing = renewSessions();
        co_await std::move(renewing);
        throwIfObsolete(generation, epoch, token);
        const auto interval =
            std::min<runtime::ContinuousClock::duration>(remaining * 4 / 5, GatewayTimings::longestRefreshInterval);
        nextPolicyRefresh_ = now + interval;
        if (policyChecks_ != std::numeric_limits<std::uint64_t>::max()) ++policyChecks_;
        co_return deadline;
    } catch (...) {
        failure = std::current_exception();
    }
    // A refresh made obsolete by a stop or a closed latch never stops the gateway a second time.
    if (generation_ == generation && admission_.epoch() == epoch) {
        // The stop must not cancel this very refresh while it runs it.
        clearRefresh(id);
        auto stopping = stopOnActor();
        co_await std::move(stopping);
    }
    std::rethrow_exception(failure);
}

asio::awaitable<void> HostGateway::renewSessions() {
    auto token = co_await runtime::currentCancellation();
    // Connections added meanwhile get their lease from their own handshake.
    std::vector<std::shared_ptr<GatewayConnectionScope>> snapshot;
    for (const auto& [id, scope] : connections_) snapshot.push_back(scope);
    for (const auto& scope : snapshot) {
        auto session = scope->session();
        if (!session) continue;
        bool renewed = false;
        try {
            auto renewing = authority_->renew(session->lease, session->binding);
            HostSessionLease lease = co_await std::move(renewing);
            scope->apply(lease, session->binding);
            renewed = true;
        } catch (...) {
            if (token.isCancelled()) throw;
        }
        if (renewed) continue;
        // This connection alone ends; the refresh goes on for the others.
        scope->close();
        auto closing = authority_->closeSession(session->lease.id);
        co_await std::move(closing);
    }
}

asio::awaitable<void> HostGateway::storePolicy(GroupBundle policy) {
    auto self = shared_from_this();
    return actor_.run([self, policy = std::move(policy)]() -> asio::awaitable<void> {
        auto storing = self->authority_->storePolicy(policy);
        co_await std::move(storing);
        // The next refresh is due at once.
        self->nextPolicyRefresh_ = self->clock_.read().instant;
    });
}

}  // namespace vantely
