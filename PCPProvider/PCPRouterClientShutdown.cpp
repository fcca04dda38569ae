#include <boost/asio/post.hpp>

#include "PCPProvider/PCPRouterClient.hpp"
#include "Platform/Runtime/PastCancellation.hpp"

// The ends of a router client: the orderly one (every mapping released, the
// answers awaited up to a limit, then the channel stopped) and the abrupt one.

namespace vantely {
namespace {

namespace asio = runtime::asio;

}  // namespace

PCPRouterClient::Outcomes PCPRouterClient::ShutdownState::settle() {
    for (const MappingID& id : *pending) outcomes.insert_or_assign(id, DeletionOutcome{DeletionOutcome::Unconfirmed{}});
    pending->clear();
    return outcomes;
}

PCPRouterClient::Outcomes PCPRouterClient::outcomesWithoutRouter() const {
    Outcomes outcomes;
    for (const MappingID& id : session_.mappingIDs())
        outcomes.emplace(id, session_.routerMayHoldMapping(id) ? DeletionOutcome{DeletionOutcome::Unconfirmed{}}
                                                               : DeletionOutcome{DeletionOutcome::NotCreated{}});
    return outcomes;
}

asio::awaitable<PCPRouterClient::Outcomes> PCPRouterClient::shutdown(runtime::Clock::duration within) {
    // A task of the actor's own, not the caller's child: a caller cancelled
    // before or while it waits can neither keep the shutdown from starting
    // nor cut it short.
    auto asking = runtime::spawn(actor_.executor(), [self = shared_from_this(), within]() -> asio::awaitable<Outcomes> {
        if (!self->shutdownTask_) {
            if (std::holds_alternative<Ended>(self->phase_)) co_return self->outcomesWithoutRouter();
            self->shutdownTask_ = runtime::spawn(self->actor_.executor(), [self, within] {
                return self->performShutdown(within);
            });
        }
        auto task = *self->shutdownTask_;
        auto joining = task.join();
        co_await std::move(joining);
        co_return self->shutdown_.outcomes;
    });
    // Nor does the caller's cancellation end the wait: the outcomes tell what
    // the router may still hold, and a shutdown cannot fail.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await runtime::joinPastCancellation(asking);
    auto taking = asking.value();
    Outcomes outcomes = co_await std::move(taking);
    co_await asio::this_coro::throw_if_cancelled(throwing);
    co_return outcomes;
}

asio::awaitable<void> PCPRouterClient::performShutdown(runtime::Clock::duration within) {
    const auto ids = session_.mappingIDs();
    shutdown_.pending.emplace(ids.begin(), ids.end());
    for (const MappingID& id : ids) apply(session_.release(id, clock_.now(), *generator_));
    if (!shutdown_.pending->empty()) {
        auto deadline = runtime::spawn(executor_, [weak = weak_from_this(), clock = clock_,
                                                   within]() -> asio::awaitable<void> {
            auto sleeping = clock.sleep(within);
            co_await std::move(sleeping);
            auto self = weak.lock();
            if (!self) co_return;
            asio::post(self->actor_.executor(), [weak] {
                if (auto client = weak.lock()) client->resumeShutdownWaiter();
            });
        });
        runtime::Completion<void> waiter;
        shutdown_.waiter = waiter;
        auto waiting = waiter.wait();
        co_await std::move(waiting);
        deadline.cancel();
    }
    shutdown_.settle();
    if (auto open = channel())
        open->stop();
    else if (std::holds_alternative<Idle>(phase_))
        end();
}

void PCPRouterClient::stop() {
    asio::post(actor_.executor(), [self = shared_from_this()] { self->end(); });
}

}  // namespace vantely
