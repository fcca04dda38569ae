/*
 * Keeps the demands of several scopes in one book and declares them to the mapping service as a
 * single list. declare() and release() go through synchronize(), perform(), attempt() and send(),
 * which publishes every state reply through the broadcaster; refresh(), update() and recovery
 * enter at perform(). These operations run on the actor and hold a turn for the whole exchange, so
 * book changes and requests do not interleave. Recoverable failures and interruptions schedule a
 * delayed recovery while demands are declared.
 */
#include "VantelyLinkPlatform/Connectivity/MappingServiceClient.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceError.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"

namespace vantely {

namespace {

constexpr runtime::Clock::duration mappingClientFirstBackoff = std::chrono::milliseconds(500);
constexpr runtime::Clock::duration mappingClientLongestBackoff = std::chrono::seconds(60);

[[noreturn]] void mappingClientFail(MappingServiceError error) { throw MappingServiceFailure(error); }

/// The failures after which the service may be reachable again later.
bool mappingClientRecoverable(const std::exception_ptr& failure) {
    // The type behind an exception_ptr shows only on rethrowing. Refusals such as invalidRequest,
    // and exceptions of other types, give false and so start no recovery.
    try {
        std::rethrow_exception(failure);
    } catch (const MappingServiceFailure& refusal) {
        const auto code = refusal.code();
        return code == MappingServiceError::journalBusy || code == MappingServiceError::journalUnavailable ||
               code == MappingServiceError::unavailable;
    } catch (...) {
        return false;
    }
}

}  // namespace

MappingServiceClient::MappingServiceClient(Dependencies dependencies)
    : role_(dependencies.role),
      policy_(dependencies.policy),
      link_(std::move(dependencies.link)),
      clock_(std::move(dependencies.clock)),
      broadcaster_(std::make_shared<MappingStateBroadcaster>()),
      actor_(dependencies.executor) {}

std::shared_ptr<MappingServiceClient> MappingServiceClient::make(Dependencies dependencies) {
    auto client = std::make_shared<MappingServiceClient>(std::move(dependencies));
    // The link outlives nothing it calls back: both callbacks hold their
    // targets weakly.
    const std::weak_ptr<MappingServiceClient> weakClient = client;
    const std::weak_ptr<MappingStateBroadcaster> weakBroadcaster = client->broadcaster_;
    client->link_->setHandlers(
        [weakClient, weakBroadcaster] {
            // Told directly on the link's calling thread, so observers learn of the loss without
            // waiting for the actor.
            if (auto broadcaster = weakBroadcaster.lock()) broadcaster->interrupt();
            auto owner = weakClient.lock();
            if (!owner) return;
            // scheduleRecovery() changes actor state, so it has to run on the actor's executor.
            // The client is locked again there because it may be gone by the time the task runs.
            runtime::spawn(owner->actor_.executor(), [weakClient]() -> runtime::asio::awaitable<void> {
                if (auto self = weakClient.lock()) self->scheduleRecovery();
                co_return;
            });
        },
        [weakBroadcaster](std::string_view document) {
            if (auto broadcaster = weakBroadcaster.lock()) broadcaster->receive(document);
        });
    return client;
}

MappingServiceClient::~MappingServiceClient() {
    // A recovery that is still sleeping holds the client only weakly, so it does not prevent this
    // destructor; cancelling ends its wait.
    if (recovery_) recovery_->cancel();
}

runtime::asio::awaitable<MappingStateSnapshot> MappingServiceClient::declare(UUID scope,
                                                                             std::vector<MappingDemandSpec> demands) {
    return actor_.run([this, scope, demands = std::move(demands)]() mutable {
        return withTurn([this, scope, demands = std::move(demands)]() mutable {
            // The copies are taken inside the turn, so they build on what earlier turns left, and
            // a rejected list leaves the real book untouched. A scope declared again has its
            // demands replaced but keeps its place in the order; a new scope goes last.
            Book scopes = scopes_;
            std::vector<UUID> order = scopeOrder_;
            if (std::find(order.begin(), order.end(), scope) == order.end()) order.push_back(scope);
            scopes[scope] = std::move(demands);
            return synchronize(std::move(scopes), std::move(order));
        });
    });
}

runtime::asio::awaitable<MappingStateSnapshot> MappingServiceClient::release(UUID scope) {
    return actor_.run([this, scope] {
        return withTurn([this, scope] {
            Book scopes = scopes_;
            std::vector<UUID> order = scopeOrder_;
            // Releasing an unknown scope leaves the book as it was but still sends a declaration.
            // Releasing the last scope declares an empty list.
            scopes.erase(scope);
            std::erase(order, scope);
            return synchronize(std::move(scopes), std::move(order));
        });
    });
}

runtime::asio::awaitable<MappingStateSnapshot> MappingServiceClient::refresh() {
    return actor_.run([this] { return withTurn([this] { return perform(true); }); });
}

runtime::asio::awaitable<MappingStateSnapshot> MappingServiceClient::update(MappingPolicy policy) {
    return actor_.run([this, policy] {
        return withTurn([this, policy] {
            policy_ = policy;
            // The policy travels only in the Hello, so the next attempt must introduce the client
            // again for it to reach the service. If that fails, policy_ stays set and a later
            // Hello carries it.
            introduced_ = false;
            return perform(true);
        });
    });
}

runtime::asio::awaitable<void> MappingServiceClient::close() {
    return actor_.run([this]() -> runtime::asio::awaitable<void> {
        // Takes no turn, so closing does not queue behind an operation that holds one. Operations
        // that get their turn later are stopped by the closed_ checks.
        closeOnActor();
        co_return;
    });
}

runtime::asio::awaitable<bool> MappingServiceClient::holdsScope(UUID scope) {
    // Answers from the book as it stands, which includes a declaration that the service has not
    // answered yet.
    return actor_.run([this, scope]() -> runtime::asio::awaitable<bool> { co_return scopes_.contains(scope); });
}

MappingSnapshotStream MappingServiceClient::snapshots() const { return broadcaster_->subscribe(); }

MappingRouteObservationStream MappingServiceClient::routeObservations() const {
    return broadcaster_->subscribeRoutes();
}

MappingRouteObservation MappingServiceClient::routeObservation() const { return broadcaster_->routeObservation(); }

// A caller cancelled while it waits for the turn, or while its request is
// on the way, gets `unavailable` like any other failed exchange; only one
// cancelled before its operation began on the actor sees TaskCancelled.
template <class Body>
runtime::asio::awaitable<MappingStateSnapshot> MappingServiceClient::withTurn(Body body) {
    const auto token = co_await runtime::currentCancellation();
    std::optional<runtime::OperationTurn::Hold> held;
    try {
        auto acquiring = turn_.acquire();
        held.emplace(co_await std::move(acquiring));
    } catch (...) {
        if (token.isCancelled()) mappingClientFail(MappingServiceError::unavailable);
        throw;
    }
    std::exception_ptr failure;
    try {
        auto work = body();
        co_return co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled caller says nothing about the service: no recovery for it.
    if (!token.isCancelled() && mappingClientRecoverable(failure)) {
        // Done while the turn is still held, so the next operation to get it already knows that a
        // Hello is due.
        introduced_ = false;
        scheduleRecovery();
    }
    held.reset();
    std::rethrow_exception(failure);
}

runtime::asio::awaitable<MappingStateSnapshot> MappingServiceClient::synchronize(Book scopes, std::vector<UUID> order) {
    if (closed_) mappingClientFail(MappingServiceError::unavailable);
    std::vector<MappingDemandSpec> demands;
    // Flattening follows the scope order: scope A with demands a1 and a2, then scope B with b1,
    // gives a1, a2, b1.
    for (const auto& scope : order)
        if (auto entry = scopes.find(scope); entry != scopes.end())
            demands.insert(demands.end(), entry->second.begin(), entry->second.end());
    // Throws invalidRequest before anything changes or is sent.
    (void)MappingCommand{MappingCommand::Declare{0, demands}}.validated();

    // The old values are kept for the invalidRequest rollback below. No other declare() or
    // release() can change the book in between, because this operation holds the turn.
    Book previousScopes = std::exchange(scopes_, std::move(scopes));
    std::vector<UUID> previousOrder = std::exchange(scopeOrder_, std::move(order));
    std::vector<MappingDemandSpec> previousDeclared = std::exchange(declared_, std::move(demands));
    // With nothing declared there is nothing to recover. The empty list is still sent below, so
    // the service hears of the withdrawal.
    if (declared_.empty() && recovery_) {
        recovery_->cancel();
        recovery_.reset();
    }
    try {
        auto performing = perform(false);
        co_return co_await std::move(performing);
    } catch (const MappingServiceFailure& refusal) {
        // Any other failure keeps the new book: a later recovery declares it.
        if (refusal.code() == MappingServiceError::invalidRequest) {
            scopes_ = std::move(previousScopes);
            scopeOrder_ = std::move(previousOrder);
            declared_ = std::move(previousDeclared);
        }
        throw;
    }
}

runtime::asio::awaitable<MappingStateSnapshot> MappingServiceClient::perform(bool refresh) {
    if (closed_) mappingClientFail(MappingServiceError::unavailable);
    for (int attemptNumber = 1;; ++attemptNumber) {
        try {
            auto attempting = attempt(refresh);
            MappingStateSnapshot snapshot = co_await std::move(attempting);
            // Only an answer from the instance the broadcaster follows proves
            // the service back; a retired instance's proves nothing.
            const auto latest = broadcaster_->routeObservation().snapshot;
            // After the reset the next recovery starts without a wait; otherwise the grown delay
            // stays in force.
            if (latest && latest->instance == snapshot.instance) recoveryDelay_ = {};
            co_return snapshot;
        } catch (const MappingServiceFailure& refusal) {
            // A service relaunched without our noticing: introduce ourselves
            // once more, then give up.
            if (refusal.code() != MappingServiceError::notIntroduced || attemptNumber > 1) throw;
            introduced_ = false;
        }
    }
}

runtime::asio::awaitable<MappingStateSnapshot> MappingServiceClient::attempt(bool refresh) {
    // Reading clears the link's flag, so the result must not be lost. introduced_ is therefore set
    // to false before the Hello and to true only after its reply: if the greeting fails, the next
    // attempt greets again although the flag is gone.
    const bool interrupted = link_->consumeInterruption();
    const auto sendDeclaration = [this] {
        // Raised for every declaration sent, repeats included: if number 5 is refused as
        // notIntroduced, the repeat after the Hello carries 6.
        ++generation_;
        return send(MappingCommand{MappingCommand::Declare{generation_, declared_}});
    };
    const auto sendStatus = [this] { return send(MappingCommand{MappingCommand::Status{}}); };
    if (!interrupted && introduced_) {
        auto exchange = refresh ? sendStatus() : sendDeclaration();
        co_return co_await std::move(exchange);
    }
    introduced_ = false;
    auto greeting = send(MappingCommand{MappingCommand::Hello{MappingServiceConfiguration::version, role_, policy_}});
    co_await std::move(greeting);
    introduced_ = true;
    // A fresh introduction on refresh sends Hello, Declare, Status, so the status is asked for
    // after the demands were declared again. Without demands it is Hello, Status; without refresh
    // it is Hello, Declare.
    if (refresh && !declared_.empty()) {
        auto declaring = sendDeclaration();
        co_await std::move(declaring);
    }
    auto exchange = refresh ? sendStatus() : sendDeclaration();
    co_return co_await std::move(exchange);
}

runtime::asio::awaitable<MappingStateSnapshot> MappingServiceClient::send(MappingCommand command) {
    std::string document;
    try {
        document = encodeMappingCommand(command);
    } catch (...) {
        mappingClientFail(MappingServiceError::invalidRequest);
    }
    // Like a failed encoding, this is reported before anything is sent, and as invalidRequest,
    // which makes synchronize() restore the previous book.
    if (document.size() > MappingServiceConfiguration::maximumCommandBytes)
        mappingClientFail(MappingServiceError::invalidRequest);

    std::string replyDocument;
    try {
        auto requesting = link_->request(std::move(document));
        replyDocument = co_await std::move(requesting);
    } catch (...) {
        // The link's failures (time-out, lost connection, the caller's
        // cancellation) all mean the service could not be had.
        mappingClientFail(MappingServiceError::unavailable);
    }
    // Oversized and undecodable replies count as unavailable, so they can lead to a recovery.
    if (replyDocument.size() > MappingServiceConfiguration::maximumReplyBytes)
        mappingClientFail(MappingServiceError::unavailable);
    MappingReply reply;
    try {
        reply = decodeMappingReply(replyDocument);
    } catch (...) {
        mappingClientFail(MappingServiceError::unavailable);
    }
    // The service's own code is passed on because callers act on it: perform() on notIntroduced,
    // synchronize() on invalidRequest, withTurn() on the recoverable ones.
    if (const auto* refusal = std::get_if<MappingReply::Failure>(&reply.value)) mappingClientFail(refusal->error);
    auto& snapshot = std::get<MappingReply::State>(reply.value).snapshot;
    // Published before returning, so the instance check in perform() reads the broadcaster after
    // it has been given this reply.
    broadcaster_->publish(snapshot);
    co_return std::move(snapshot);
}

void MappingServiceClient::scheduleRecovery() {
    // At most one recovery is pending at a time; a set recovery_ blocks another.
    if (closed_ || declared_.empty() || recovery_) return;
    const auto wait = recoveryDelay_;
    // Starting from zero, the waits are 0, 0.5, 1, 2, 4, 8, 16 and 32 seconds, then 60 rather than
    // 64, and they stay at 60.
    recoveryDelay_ = std::min(std::max(wait * 2, mappingClientFirstBackoff), mappingClientLongestBackoff);
    recovery_ = runtime::spawn(
        actor_.executor(), [weakClient = weak_from_this(), wait, clock = clock_]() -> runtime::asio::awaitable<void> {
            if (wait > runtime::Clock::duration::zero()) {
                auto sleeping = clock.sleep(wait);
                co_await std::move(sleeping);
            }
            auto self = weakClient.lock();
            if (!self) co_return;
            auto recovering = self->recover();
            co_await std::move(recovering);
        });
}

runtime::asio::awaitable<void> MappingServiceClient::recover() {
    return actor_.run([this]() -> runtime::asio::awaitable<void> {
        // Cleared first, because scheduleRecovery() does nothing while it is set, and a failure of
        // this run must be able to schedule the next one.
        recovery_.reset();
        if (closed_ || declared_.empty()) co_return;
        try {
            auto recovering = withTurn([this]() -> runtime::asio::awaitable<MappingStateSnapshot> {
                const auto token = co_await runtime::currentCancellation();
                // Checked again because a release may have emptied the list while this run waited
                // for its turn. The failure thrown then schedules nothing, as there are no demands
                // left.
                if (token.isCancelled() || declared_.empty()) mappingClientFail(MappingServiceError::unavailable);
                auto performing = perform(true);
                co_return co_await std::move(performing);
            });
            co_await std::move(recovering);
        } catch (...) {
            // The turn has already reacted (the next recovery, if any); nobody
            // waits for this result.
        }
    });
}

void MappingServiceClient::closeOnActor() {
    // With closed_ set and the list empty, an exchange that fails after this point cannot schedule
    // another recovery.
    closed_ = true;
    scopes_.clear();
    scopeOrder_.clear();
    declared_.clear();
    if (recovery_) {
        recovery_->cancel();
        recovery_.reset();
    }
    link_->invalidate();
    broadcaster_->finish();
}

}  // namespace vantely
