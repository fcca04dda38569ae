/*
 * Brings the gateway up and down on its actor. A start loads the group, refreshes the policy
 * unless it is on demand, and only then opens the admission_ latch; a stop closes that latch first
 * and disables the authority last. The two can overlap because a start suspends while the
 * authority works, so a stop raises generation_ and the start compares it after those waits.
 * policyWork reports the outcome as one snapshot.
 */
#include "VantelyAccessClient/Gateway/HostGateway.hpp"

#include <utility>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"

// Starting, stopping and the state the worker polls.

namespace vantely {

namespace asio = runtime::asio;

std::shared_ptr<HostGateway> HostGateway::create(std::shared_ptr<HostAccessAuthority> authority,
                                                 NativeScreenSharingConnector native, HostAccessClock clock,
                                                 asio::any_io_executor executor) {
    return std::shared_ptr<HostGateway>(
        new HostGateway(std::move(authority), std::move(native), std::move(clock), std::move(executor)));
}

HostGateway::HostGateway(std::shared_ptr<HostAccessAuthority> authority, NativeScreenSharingConnector native,
                         HostAccessClock clock, asio::any_io_executor executor)
    : authority_(std::move(authority)), native_(std::move(native)), clock_(std::move(clock)), actor_(executor) {}

HostGateway::~HostGateway() {
    admission_.close();
    // Nothing else holds the gateway now, so its fields are reachable from here.
    if (refresh_) refresh_->task.cancel();
}

asio::awaitable<runtime::ContinuousInstant> HostGateway::start() {
    auto self = shared_from_this();
    return actor_.run([self]() -> asio::awaitable<runtime::ContinuousInstant> {
        std::optional<runtime::ContinuousInstant> deadline;
        auto opening = self->loadAndOpen(/*onDemand=*/false, deadline);
        co_await std::move(opening);
        // deadline is set here: with onDemand false, loadAndOpen returns normally only after
        // refreshPolicy has filled it.
        co_return *deadline;
    });
}

asio::awaitable<void> HostGateway::startOnDemand() {
    auto self = shared_from_this();
    return actor_.run([self]() -> asio::awaitable<void> {
        std::optional<runtime::ContinuousInstant> unused;
        // No refresh happens on this path, so if the authority holds no freshness, issueChallenge
        // turns devices away until a refresh succeeds.
        auto opening = self->loadAndOpen(/*onDemand=*/true, unused);
        co_await std::move(opening);
    });
}

// enabling_ keeps a second start out while one is waiting. stopped_ is set by shutdown and not by
// stop, so a gateway that was only stopped can start again.
void HostGateway::throwUnlessStartable() const {
    if (stopped_ || enabling_) throw GatewayFailure(GatewayError::closed);
}

asio::awaitable<void> HostGateway::loadAndOpen(bool onDemand, std::optional<runtime::ContinuousInstant>& deadline) {
    throwUnlessStartable();
    enabling_ = true;
    // Both marks are read before the first suspension, so a stop or a latch close during a later
    // wait shows up as a difference.
    const std::int64_t generation = generation_;
    const std::int64_t epoch = admission_.epoch();
    auto token = co_await runtime::currentCancellation();
    auto throwIfSuperseded = [&] {
        if (generation_ != generation || token.isCancelled()) runtime::throwTaskCancellation();
    };
    // Kept for later because a catch handler cannot co_await, and the cleanup has to.
    std::exception_ptr failure;
    try {
        auto loading = authority_->loadGroup();
        co_await std::move(loading);
        throwIfSuperseded();
        if (!onDemand) {
            // refreshPolicy needs the group and the enabled authority that loadGroup leaves
            // behind, or it fails as unavailable.
            auto refreshing = authority_->refreshPolicy();
            deadline = co_await std::move(refreshing);
            throwIfSuperseded();
        }
        // A close of the latch while the start waited is caught here, under the latch's lock.
        if (!admission_.openAt(epoch)) runtime::throwTaskCancellation();
        accepting_ = true;
        onDemandPolicy_ = onDemand;
        if (onDemand) {
            nextPolicyRefresh_.reset();
            policyChecks_ = 0;
        }
        enabling_ = false;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A start that failed on its own stops what it began; one overtaken by a stop leaves it be.
    if (generation_ == generation) {
        auto stopping = stopTask();
        if (!token.isCancelled()) {
            auto joining = stopping.join();
            co_await std::move(joining);
        }
    }
    // When the stop was joined, enabling_ has stayed set until it finished, so that stop cannot
    // shut a newer start.
    enabling_ = false;
    std::rethrow_exception(failure);
}

runtime::Task<void> HostGateway::onActor(std::function<asio::awaitable<void>()> work) {
    return runtime::spawn(actor_.executor(), std::move(work));
}

runtime::Task<void> HostGateway::stopTask() {
    return onActor([self = shared_from_this()] { return self->stopOnActor(); });
}

asio::awaitable<void> HostGateway::stop() {
    auto stopping = stopTask();
    auto joining = stopping.join();
    co_await std::move(joining);
}

asio::awaitable<void> HostGateway::shutdown() {
    auto stopping = onActor([self = shared_from_this()] {
        // Set before stopOnActor begins, so a start that arrives while the stop waits for the
        // authority is refused.
        self->stopped_ = true;
        return self->stopOnActor();
    });
    auto joining = stopping.join();
    co_await std::move(joining);
}

asio::awaitable<void> HostGateway::stopOnActor() {
    admission_.close();
    accepting_ = false;
    // Raised before disable is awaited, so a start that resumes during that wait already sees it
    // was overtaken.
    ++generation_;
    if (refresh_) std::exchange(refresh_, std::nullopt)->task.cancel();
    nextPolicyRefresh_.reset();
    // The entries stay until their connections end and remove them.
    for (const auto& [id, scope] : connections_) scope->close();
    try {
        auto disabling = authority_->disable();
        co_await std::move(disabling);
    } catch (...) {
        // Stopping never fails: the authority has dropped what it could.
    }
}

asio::awaitable<HostGateway::PolicyWork> HostGateway::policyWork() {
    auto self = shared_from_this();
    return actor_.run([self]() -> asio::awaitable<PolicyWork> {
        PolicyWork work;
        work.isOpen = self->accepting_ && self->admission_.isOpen();
        for (const auto& [id, scope] : self->connections_) {
            // A stop leaves closed scopes in the map until their connections end, so just after a
            // stop with three connections the map can still hold three while the count is 0.
            if (!scope->isClosed()) ++work.connectionCount;
        }
        work.refreshAt = self->nextPolicyRefresh_;
        work.checks = self->policyChecks_;
        co_return work;
    });
}

}  // namespace vantely
