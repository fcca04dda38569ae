// Demands and their slots, plans, and the held mappings the slots keep.

#include "PortMappingEngine/MappingCoordinator.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace vantely {

namespace asio = runtime::asio;
using asio::awaitable;

namespace {

using Providers = std::vector<std::shared_ptr<MappingProvider>>;

/// The plan's chain for `family`, empty when it lists none.
Providers providersOf(const GenerationPlan& plan, AddressFamily family) {
    // A lookup that leaves the plan unchanged. The caller gets its own list of shared pointers,
    // which stays valid when the plan is replaced.
    auto found = plan.providers.find(family);
    return found == plan.providers.end() ? Providers{} : found->second;
}

// Keeps the order of the providers, so comparing two results also detects a chain that was merely
// reordered.
std::vector<ProviderKind::Family> familiesOf(const Providers& providers) {
    std::vector<ProviderKind::Family> families;
    families.reserve(providers.size());
    for (const auto& provider : providers) families.push_back(provider->kind().family());
    return families;
}

}  // namespace

awaitable<MappingDemand> MappingCoordinator::demand(MappingIntent intent) {
    return actor_.run([this, intent]() -> awaitable<MappingDemand> {
        // The number is taken even after stop, when the demand is not entered in demands_ and
        // withdrawing it later finds nothing.
        const DemandID id{++lastDemand_};
        const auto key = MappingKey::of(intent);
        if (!stopped_) {
            demands_.emplace(id, key);
            if (auto slot = slots_.find(key); slot != slots_.end()) {
                ++slot->second.shares;
            } else {
                // The slot must be in the map before start, which looks it up by key. Without a
                // plan start does nothing, and the slot waits for applyPlan, which starts it
                // because it has no context yet.
                slots_.emplace(key, Slot(intent));
                start(key);
            }
        }
        co_return MappingDemand(intent, id, shared_from_this());
    });
}

awaitable<void> MappingCoordinator::withdraw(DemandID id) {
    return actor_.run([this, id]() -> awaitable<void> {
        retract(id);
        co_return;
    });
}

// For a caller that cannot wait: the task holds the coordinator itself until the demand is
// retracted.
void MappingCoordinator::withdrawInBackground(DemandID id) {
    runtime::spawn(actor_.executor(), [self = shared_from_this(), id]() -> awaitable<void> {
        self->retract(id);
        co_return;
    });
}

// Withdrawing the same demand twice is harmless, since the first call erases the id and the second
// returns before it touches the share count.
void MappingCoordinator::retract(DemandID id) {
    auto demand = demands_.find(id);
    if (demand == demands_.end()) return;
    const auto key = demand->second;
    demands_.erase(demand);
    auto found = slots_.find(key);
    // With two shares the first withdrawal leaves one and returns; the second reaches zero and
    // goes on to remove the slot.
    if (found == slots_.end() || --found->second.shares > 0) return;
    // The last share: the slot goes without a word about its intent.
    Slot slot = std::move(found->second);
    // The slot leaves the map before its mapping is retired, so a watcher that still wakes finds
    // no slot and ends without a report.
    slots_.erase(found);
    dismiss(std::move(slot.runner));
    dismiss(std::move(slot.watcher));
    if (slot.held) retire(slot.held);
}

awaitable<std::optional<NetworkGeneration>> MappingCoordinator::forgetNetwork() {
    return actor_.run([this]() -> awaitable<std::optional<NetworkGeneration>> {
        if (!plan_ || stopped_) co_return std::nullopt;
        // Taking the next generation lets this plan pass the strictly-newer check in applyPlan.
        // With no contexts in it, keeps rejects all slots, and start reports them unavailable for
        // lack of a network.
        GenerationPlan lost{.generation = plan_->generation.next(),
                            .contexts = {},
                            .providers = {},
                            .ineligibility = Ineligibility{Ineligibility::NoNetwork{}}};
        // Copied out first because the plan is moved away on the next line.
        const auto generation = lost.generation;
        applyPlan(std::move(lost));
        co_return generation;
    });
}

awaitable<std::optional<GenerationPlan>> MappingCoordinator::currentPlan() {
    return actor_.run([this]() -> awaitable<std::optional<GenerationPlan>> { co_return plan_; });
}

awaitable<void> MappingCoordinator::apply(GenerationPlan plan) {
    return actor_.run([this, plan = std::move(plan)]() mutable -> awaitable<void> {
        applyPlan(std::move(plan));
        co_return;
    });
}

awaitable<void> MappingCoordinator::installReplan(UUID token, std::function<void()> ask) {
    return actor_.run([this, token, ask = std::move(ask)]() mutable -> awaitable<void> {
        // Replaces whatever hook was there, so the latest installer wins.
        if (!stopped_) replan_ = Replan{token, std::move(ask)};
        co_return;
    });
}

awaitable<void> MappingCoordinator::clearReplan(UUID token) {
    return actor_.run([this, token]() -> awaitable<void> {
        // A late clear from an earlier installer carries the old token and leaves the newer hook
        // in place.
        if (replan_ && replan_->token == token) replan_.reset();
        co_return;
    });
}

void MappingCoordinator::applyPlan(GenerationPlan plan) {
    if (stopped_) return;
    // Generations only move forward; an older plan must never replace a newer one.
    assert((!plan_ || plan.generation > plan_->generation) && "a plan not newer than the current one");
    // Still guards when assertions are compiled out. An equal generation is refused too, because
    // watchers recognise their slot's start by its generation.
    if (plan_ && plan.generation <= plan_->generation) return;
    plan_ = std::move(plan);
    // The first plan after a restart removes what the earlier run left, on the network it left it on.
    spawnBackground([self = shared_from_this(), now = environment_.wallClock()] { return self->reconcile(now); });
    std::vector<MappingKey> keys;
    keys.reserve(slots_.size());
    for (const auto& [key, slot] : slots_) keys.push_back(key);
    // Nothing in this loop suspends, so no other work on the strand can erase a slot between
    // collecting the keys and at().
    for (const auto& key : keys) {
        Slot& slot = slots_.at(key);
        // A kept slot also keeps its old generation: one started under generation 3 still says 3
        // under plan 4, so its watcher, which carries 3, continues to match.
        if (keeps(slot, *plan_)) continue;
        if (slot.held && slot.generation) report(MappingObservation::Lost{slot.intent, *slot.generation});
        dismiss(std::exchange(slot.runner, {}));
        dismiss(std::exchange(slot.watcher, {}));
        // The mapping is taken out before the slot is overwritten, or the reference needed to
        // release it would be lost.
        auto held = std::move(slot.held);
        // Clears the context, chain, wait and failed rounds but carries the share count over, so
        // that the live demands still balance their withdrawals.
        slot = Slot(slot.intent, slot.shares);
        // Comes before start, so the domain is already counted as busy when the new runner is
        // spawned.
        if (held) retire(held);
        start(key);
    }
}

// Decides whether a slot may run on untouched under a new plan. A slot without a context found
// none at its last start, so it is restarted and gets a fresh report.
bool MappingCoordinator::keeps(const Slot& slot, const GenerationPlan& plan) const {
    const auto context = plan.contexts.find(slot.intent.family);
    if (!slot.context || context == plan.contexts.end() || !slot.context->sameNetwork(context->second)) return false;
    const auto chain = familiesOf(providersOf(plan, slot.intent.family));
    // A held mapping only needs its own provider's family somewhere in the new chain, while a slot
    // still trying needs the identical chain. If the chain goes from A, B to B, C, a mapping held
    // through B stays, but a slot without one restarts.
    if (slot.held) return std::ranges::find(chain, slot.held->lease().provider.family()) != chain.end();
    // A slot without a runner was stopped by local network denial and waits for just this re-plan.
    return slot.runner && slot.chain == chain;
}

// Begins the slot afresh under the current plan, whether it is new, rejected by a plan or has just
// lost its mapping. An earlier runner is cancelled first, so two do not work for one slot.
void MappingCoordinator::start(const MappingKey& key) {
    auto found = slots_.find(key);
    if (!plan_ || found == slots_.end()) return;
    Slot& slot = found->second;
    dismiss(std::exchange(slot.runner, {}));
    slot.waitingOn.reset();
    slot.generation = plan_->generation;
    const auto context = plan_->contexts.find(slot.intent.family);
    // No runner is started here; the slot rests until a later plan. The reason is the plan's
    // ineligibility if it gives one, otherwise that the family is unsupported.
    if (context == plan_->contexts.end()) {
        slot.context.reset();
        const MappingUnavailability reason =
            plan_->ineligibility ? MappingUnavailability{MappingUnavailability::Ineligible{*plan_->ineligibility}}
                                 : MappingUnavailability{MappingUnavailability::Unsupported{}};
        report(MappingObservation::Unavailable{slot.intent, reason, plan_->generation});
        return;
    }
    slot.context = context->second;
    auto providers = providersOf(*plan_, slot.intent.family);
    slot.chain = familiesOf(providers);
    // The runner gets copies of the context and providers, so a later plan does not change them
    // under it; key and generation tell which start it belongs to.
    slot.runner = spawnOnStrand(
        [self = shared_from_this(), key, generation = plan_->generation, context = context->second,
         providers = std::move(providers)] { return self->runSlot(key, generation, context, providers); });
}

void MappingCoordinator::adopt(const std::shared_ptr<HeldMapping>& held, const MappingKey& key,
                               NetworkGeneration generation) {
    auto found = slots_.find(key);
    if (found == slots_.end()) return;
    Slot& slot = found->second;
    // Set before the watcher is spawned, because the watcher stops as soon as the slot's held
    // mapping is not its own.
    slot.held = held;
    report(MappingObservation::Installed{slot.intent, held->lease()});
    slot.watcher = spawnOnStrand(
        [self = shared_from_this(), held, key, generation] { return self->watch(held, key, generation); });
}

awaitable<void> MappingCoordinator::watch(std::shared_ptr<HeldMapping> held, MappingKey key,
                                          NetworkGeneration generation) {
    const auto updates = held->updates();
    for (;;) {
        auto reading = updates.next();
        const std::optional<HeldMappingUpdate> update = co_await std::move(reading);
        // The end of the stream ends only the watcher; the slot keeps its mapping.
        if (!update) co_return;
        // Looked up again after each wait, since the slot may have been erased or restarted
        // meanwhile and an earlier reference would dangle.
        auto found = slots_.find(key);
        // A slot that let go of this mapping never takes it back: the rest of
        // the stream is for nobody, and this reader stops rather than outlive
        // its interest.
        if (found == slots_.end() || found->second.generation != generation || found->second.held != held) co_return;
        Slot& slot = found->second;
        if (const auto* changed = std::get_if<HeldMappingUpdate::Changed>(&update->value)) {
            report(MappingObservation::Installed{slot.intent, changed->lease});
        } else {
            report(MappingObservation::Lost{slot.intent, generation});
        }
        // Any update other than Changed is reported as lost, but only Lost makes the slot let go.
        // After another kind the watcher reads on, and a later Changed reports the mapping
        // installed again.
        if (!std::holds_alternative<HeldMappingUpdate::Lost>(update->value)) continue;
        // Whether the router may still hold it is for the release to find out.
        slot.held.reset();
        // Cleared rather than dismissed: this is the task now running, and dismiss would cancel it
        // before it had finished here.
        slot.watcher = {};
        retire(held);
        start(key);
        co_return;
    }
}

void MappingCoordinator::retire(const std::shared_ptr<HeldMapping>& held) {
    const auto lease = held->lease();
    const auto operation = held->operation();
    // Raised at once and not inside the task, so that the domain counts as busy before other work
    // on the strand can run.
    raiseBusy(lease.domain);
    report(MappingObservation::CleanupPending{lease.domain});
    // The task shares ownership of the mapping, which therefore outlives its slot until the
    // release has ended and its outcome is passed to removalEnded.
    auto removal = spawnOnStrand([self = shared_from_this(), held, domain = lease.domain, operation]() -> awaitable<void> {
        auto releasing = held->release(self->journal_);
        const RemovalOutcome outcome = co_await std::move(releasing);
        auto ending = self->removalEnded(domain, operation, outcome);
        co_await std::move(ending);
    });
    if (!removal) return;
    keepUntilStopped(removal);
    // Finished removals are dropped whenever one is added, so the list does not grow with the
    // coordinator's age.
    std::erase_if(removals_, [](const runtime::Task<void>& kept) { return kept.isFinished(); });
    removals_.push_back(std::move(removal));
}

awaitable<void> MappingCoordinator::removalsEnded() {
    // Copies the list on the strand and joins from the copy afterwards, so removals that begin
    // during the wait are not waited for.
    auto listing = actor_.run([this]() -> awaitable<std::vector<runtime::Task<void>>> {
        std::erase_if(removals_, [](const runtime::Task<void>& kept) { return kept.isFinished(); });
        co_return removals_;
    });
    const auto removals = co_await std::move(listing);
    for (const auto& removal : removals) {
        auto ending = removal.join();
        co_await std::move(ending);
    }
}

}  // namespace vantely
