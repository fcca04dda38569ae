/*
 * Turns the engine's observations into published snapshots. One coroutine reads the engine's
 * stream and hands each observation to the intake, which drops stale ones and folds the rest into
 * the reducer. Each accepted observation raises the revision and makes sure a publication is
 * pending; when that fires, it sends the state as it is then. Both coroutines hold the core weakly
 * while they wait, so neither keeps it alive. The state is changed without locks, which relies on
 * everything running on the actor's executor.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <variant>

#include "VantelyLinkMapping/MappingServiceCore.hpp"
#include "VantelyLinkMapping/MappingServiceTimings.hpp"
#include "VantelyLinkMapping/MappingWireConversions.hpp"

namespace vantely {

namespace core_publication {

/// The network generation of an observation about one mapping; none for the
/// observations about ownership domains and gaps, which are never dropped.
std::optional<NetworkGeneration> generationOf(const MappingObservation& observation) {
    return std::visit(
        [](const auto& value) -> std::optional<NetworkGeneration> {
            using Case = std::decay_t<decltype(value)>;
            // An installed observation keeps its generation inside the lease, so the member test
            // below would not find it there.
            if constexpr (std::is_same_v<Case, MappingObservation::Installed>)
                return value.lease.generation;
            else if constexpr (
                requires { value.generation; } && requires { value.intent; })
                return value.generation;
            else
                return std::nullopt;
        },
        observation.value);
}

/// The intent an observation about one mapping is about.
std::optional<MappingIntent> intentOf(const MappingObservation& observation) {
    return std::visit(
        [](const auto& value) -> std::optional<MappingIntent> {
            // Decided at compile time by whether the case has an intent member, so a new case that
            // has one is covered without a change here.
            if constexpr (requires { value.intent; })
                return value.intent;
            else
                return std::nullopt;
        },
        observation.value);
}

}  // namespace core_publication

void MappingServiceCore::startObserver() {
    observer_ = runtime::spawn(actor_.executor(), observe(weak_from_this(), engine_));
}

// The engine is held strongly so that it outlives the reading of its stream; the core is held
// weakly so that it can end meanwhile.
runtime::asio::awaitable<void> MappingServiceCore::observe(std::weak_ptr<MappingServiceCore> weak,
                                                           std::shared_ptr<MappingEngine> engine) {
    const auto observations = engine->observations();
    for (;;) {
        auto reading = observations.next();
        const auto observation = co_await std::move(reading);
        // An empty reading means the stream has ended, and only that ends the loop. Observations
        // read after the core has gone are dropped.
        if (!observation) co_return;
        // Runs on the core's strand: the intake happens on the actor.
        if (const auto core = weak.lock()) core->intake(*observation);
    }
}

void MappingServiceCore::intake(const MappingObservation& observation) {
    // What was observed of a forgotten network is stale.
    const auto generation = core_publication::generationOf(observation);
    // With forgottenThrough_ at 4, generations 3 and 4 are dropped and 5 passes. An observation
    // without a generation passes whatever was forgotten, so an ownership domain can still be
    // resolved afterwards.
    if (generation && forgottenThrough_ && *generation <= *forgottenThrough_) return;
    reducer_.apply(observation);
    // A late outcome must not bring back the phase of a listener that is no longer demanded, so
    // the phase just stored is erased again. What the same observation said about the network
    // stays.
    if (const auto intent = core_publication::intentOf(observation)) {
        const auto listener = listenerOf(*intent);
        const auto demanded = activeDemands();
        if (std::find(demanded.begin(), demanded.end(), listener) == demanded.end()) reducer_.phases.erase(listener);
    }
    schedulePublish();
}

// The listeners come from the current demands, not from the stored phases, so a demanded listener
// appears even before anything was observed about it.
MappingStateSnapshot MappingServiceCore::currentSnapshot() const {
    return MappingStateSnapshot{
        .instance = instance_,
        .revision = revision_,
        .service = condition_,
        .network = reducer_.network,
        .listeners = reducer_.listenerMappings(activeDemands()),
        .unresolvedDomains = static_cast<std::int64_t>(reducer_.unresolved.size()),
        .gaps = reducer_.gaps,
        .policy = policy_,
    };
}

void MappingServiceCore::pruneUndemanded() {
    const auto demanded = activeDemands();
    const std::unordered_set<Listener> kept(demanded.begin(), demanded.end());
    std::erase_if(reducer_.phases, [&kept](const auto& entry) { return !kept.contains(entry.first); });
}

// The revision counts changes, not publications: three calls while one publication is pending
// raise it by 3, and the single snapshot carries the last value.
void MappingServiceCore::schedulePublish() {
    ++revision_;
    // A pending publication carries every change made before it fires.
    if (!flush_) flush_ = runtime::spawn(actor_.executor(), publishWhenDue(weak_from_this(), clock_));
}

runtime::asio::awaitable<void> MappingServiceCore::publishWhenDue(std::weak_ptr<MappingServiceCore> weak,
                                                                  runtime::Clock clock) {
    try {
        auto sleeping = clock.sleep(mapping_service_timings::publicationDelay);
        co_await std::move(sleeping);
    } catch (...) {
        // Cancelled early: publish all the same, unless the core is gone.
    }
    const auto core = weak.lock();
    if (!core) co_return;
    // Cleared before publishing, so that a change made from within the callback schedules a
    // publication of its own; the snapshot being sent could no longer carry it.
    core->flush_ = {};
    core->publish_(core->currentSnapshot());
}

}  // namespace vantely
