#include <utility>

#include "Platform/Runtime/PastCancellation.hpp"
#include "VantelyLinkMapping/EngineFollower.hpp"
#include "VantelyLinkMapping/MappingServiceCore.hpp"

namespace vantely {

runtime::asio::awaitable<void> MappingServiceCore::evaluateFollowing(std::optional<bool> demanded) {
    if (!engine_) co_return;
    if (demanded.value_or(!activeDemands().empty())) {
        idleSince_.reset();
        if (!follower_) startFollower();
        // No re-check is armed while demands exist.
        cancelIdleWatch();
        co_return;
    }
    if (!idleSince_) idleSince_ = clock_.now();
    if (clock_.now() - *idleSince_ >= idleFollowLimit_) {
        auto stopping = stopAndForget();
        co_await std::move(stopping);
        co_return;
    }
    const auto engine = engine_;
    auto asking = engine->hasRecords();
    const bool hasRecords = co_await std::move(asking);
    if (!hasRecords) {
        auto stopping = stopAndForget();
        co_await std::move(stopping);
        co_return;
    }
    // Follow on so that the engine can clean the journaled side effects up.
    if (!follower_) startFollower();
    cancelIdleWatch();
    armIdleWatch();
}

runtime::asio::awaitable<void> MappingServiceCore::stopAndForget() {
    auto stopping = stopFollowing();
    co_await std::move(stopping);
    // Once per period of following: the network is forgotten only if a
    // follower learnt one since it was last forgotten.
    if (remembersNetwork_) {
        const auto engine = engine_;
        auto forgetting = engine->forgetNetwork();
        const auto forgotten = co_await std::move(forgetting);
        if (forgotten) forgottenThrough_ = forgotten;
        remembersNetwork_ = false;
        reducer_.network.reset();
        schedulePublish();
    }
    cancelIdleWatch();
}

runtime::asio::awaitable<void> MappingServiceCore::stopFollowing() {
    if (!follower_) co_return;
    auto stopping = std::exchange(follower_, {});
    stopping.cancel();
    // Even when this command is cancelled meanwhile, the follower's end is
    // awaited and told, so that activity stays balanced.
    auto joining = runtime::pastCancellation(runtime::joinPastCancellation(stopping));
    co_await std::move(joining);
    condition_ = MappingStateSnapshot::Service::idle;
    activity_(false);
    schedulePublish();
}

void MappingServiceCore::startFollower() {
    // The operating system's own mapping service only when the policy allows it.
    const auto selection = policy_.systemFallback ? ProviderSelection::all
                                                  : ProviderSelection{ProviderSelection::pcp, ProviderSelection::upnp};
    follower_ = runtime::spawn(executor_, followUntilCancelled(engine_, selection, clock_));
    remembersNetwork_ = true;
    condition_ = MappingStateSnapshot::Service::following;
    activity_(true);
    schedulePublish();
}

void MappingServiceCore::armIdleWatch() {
    idleWatch_ = runtime::spawn(actor_.executor(), recheckWhenDue(weak_from_this(), clock_, idleRecheck_));
}

void MappingServiceCore::cancelIdleWatch() { std::exchange(idleWatch_, {}).cancel(); }

runtime::asio::awaitable<void> MappingServiceCore::recheckWhenDue(std::weak_ptr<MappingServiceCore> weak,
                                                                  runtime::Clock clock,
                                                                  runtime::Clock::duration period) {
    // A cancelled sleep throws: a re-check cancelled while it sleeps never evaluates.
    auto sleeping = clock.sleep(period);
    co_await std::move(sleeping);
    const auto core = weak.lock();
    if (!core) co_return;
    auto acquiring = core->busy_.acquire();
    const auto held = co_await std::move(acquiring);
    auto evaluating = core->evaluateFollowing();
    co_await std::move(evaluating);
}

}  // namespace vantely
