#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/Task.hpp"
#include "PortMapping/MappingIntent.hpp"
#include "PortMapping/MappingObservation.hpp"
#include "PortMapping/OwnershipDomain.hpp"
#include "PortMappingEngine/AttemptOutcome.hpp"
#include "PortMappingEngine/DemandID.hpp"
#include "PortMappingEngine/GenerationPlan.hpp"
#include "PortMappingEngine/HeldMapping.hpp"
#include "PortMappingEngine/JournalDate.hpp"
#include "PortMappingEngine/MappingConfiguration.hpp"
#include "PortMappingEngine/MappingCoordinatorEnvironment.hpp"
#include "PortMappingEngine/MappingDemand.hpp"
#include "PortMappingEngine/MappingJournal.hpp"
#include "PortMappingEngine/MappingProvider.hpp"

namespace vantely {

/// Keeps a set of mapping demands satisfied on the router of the current
/// network. Demands with one MappingKey share a slot; under the current
/// GenerationPlan each slot tries its family's providers in order, one
/// ownership domain at a time, holds and watches what was installed, and
/// retries a chain that refused. Journal records that no slot owns (left by
/// an earlier run, by an uncertain attempt or by an unconfirmed release) are
/// removed through the provider that made them, or given up once their
/// expiry bound has passed, before any slot acts in their domain again.
/// Everything it does shows only on the one observation stream.
///
/// An actor: every operation runs on its strand. Its work runs in tasks that
/// hold it (slot runners, retry timers, watchers, releases, the
/// reconciliation and its timer), so it lives until stop() ended them; see
/// there. Nothing here throws but a cancelled caller's TaskCancelled.
///
/// Files by concern: MappingCoordinator.cpp (demands, plans, slots, held
/// mappings), MappingCoordinatorSlotRunner.cpp (the runner, retries),
/// MappingCoordinatorReconciliation.cpp (unowned records, busy domains),
/// MappingCoordinatorLifetime.cpp (construction, tasks, stop).
class MappingCoordinator : public std::enable_shared_from_this<MappingCoordinator> {
public:
    using Environment = MappingCoordinatorEnvironment;

    /// What tests and diagnostics may see of the reconciliation.
    struct Snapshot {
        /// Journal operations that no slot owns, in ascending order.
        std::vector<UUID> unowned;
        /// Whether a reconcile timer is pending.
        bool reconcileTimerArmed = false;
    };

    /// Builds the coordinator with every record of the journal unowned; starts
    /// no task and applies no plan.
    static runtime::asio::awaitable<std::shared_ptr<MappingCoordinator>> make(std::shared_ptr<MappingJournal> journal,
                                                                              MappingConfiguration configuration,
                                                                              Environment environment);

    /// The one observation stream: unbounded, one consumer; finished by stop().
    const runtime::AsyncStream<MappingObservation>& observations() const { return observations_; }

    /// Makes or joins the slot of the intent's key and, under a plan, starts
    /// it; the slot keeps the intent of the demand that made it.
    runtime::asio::awaitable<MappingDemand> demand(MappingIntent intent);
    /// Applies the empty plan of the next generation that stands for a lost
    /// network (ineligible: noNetwork) and answers its generation; nothing
    /// without a plan.
    runtime::asio::awaitable<std::optional<NetworkGeneration>> forgetNetwork();

    // For the loop that follows the network.
    runtime::asio::awaitable<std::optional<GenerationPlan>> currentPlan();
    /// Keeps every slot whose network and chain still fit and restarts the
    /// others, then reconciles. A plan not newer than the current one is a
    /// programming error: ignored (and asserted in debug builds).
    runtime::asio::awaitable<void> apply(GenerationPlan plan);
    /// The hook a slot calls to ask for a fresh plan (after local network
    /// access was denied).
    runtime::asio::awaitable<void> installReplan(UUID token, std::function<void()> ask);
    /// Removes the hook only when it is still the one installed with `token`.
    runtime::asio::awaitable<void> clearReplan(UUID token);

    runtime::asio::awaitable<Snapshot> snapshot();

    /// Waits until the router removals of every mapping let go of before the
    /// call (a withdrawn last demand, a lost or replaced mapping) have ended,
    /// their outcomes journaled: for an owner whose process is about to end
    /// and would leave them to the next start. Once stopped, at once.
    runtime::asio::awaitable<void> removalsEnded();

    /// Ends the coordinator: cancels every task it started, drops its slots
    /// (held mappings unreleased: their records stay journaled for the next
    /// start, as after a crash), finishes the observation stream and returns
    /// once the tasks have ended. Exists because those tasks hold the
    /// coordinator: without it, a coordinator whose owner let go would live
    /// on in its watchers and timers. Afterwards every operation does nothing
    /// and a dropped demand is harmless.
    runtime::asio::awaitable<void> stop();

private:
    friend class MappingDemand;
    using Providers = std::vector<std::shared_ptr<MappingProvider>>;
    using Families = std::vector<ProviderKind::Family>;

    struct Slot {
        /// A fresh slot: nothing started, held or counted yet.
        explicit Slot(MappingIntent intent, std::int64_t shares = 1) : intent(intent), shares(shares) {}

        /// The intent of the demand that made the slot.
        MappingIntent intent;
        /// Live demands with this key.
        std::int64_t shares;
        /// The generation and context of the last start under a plan.
        std::optional<NetworkGeneration> generation;
        std::optional<ProviderContext> context;
        /// The runner or, after a refused chain, the retry timer; kept after it ended.
        runtime::Task<void> runner;
        std::shared_ptr<HeldMapping> held;
        runtime::Task<void> watcher;
        /// The domain whose unresolved side effects block the slot.
        std::optional<OwnershipDomain> waitingOn;
        /// All-refused chains since the last installation or reset.
        std::int64_t failedRounds = 0;
        /// The families of the providers the slot was last started with.
        Families chain;
    };
    struct Replan {
        UUID token;
        std::function<void()> ask;
    };

    MappingCoordinator(std::shared_ptr<MappingJournal> journal, MappingConfiguration configuration,
                       Environment environment, std::vector<JournalRecord> records);

    // Demands, plans, slots and held mappings.
    runtime::asio::awaitable<void> withdraw(DemandID id);
    void withdrawInBackground(DemandID id);
    void retract(DemandID id);
    void applyPlan(GenerationPlan plan);
    bool keeps(const Slot& slot, const GenerationPlan& plan) const;
    void start(const MappingKey& key);
    void adopt(const std::shared_ptr<HeldMapping>& held, const MappingKey& key, NetworkGeneration generation);
    runtime::asio::awaitable<void> watch(std::shared_ptr<HeldMapping> held, MappingKey key,
                                         NetworkGeneration generation);
    void retire(const std::shared_ptr<HeldMapping>& held);

    // The slot runner and its retries.
    runtime::asio::awaitable<void> runSlot(MappingKey key, NetworkGeneration generation, ProviderContext context,
                                           Providers providers);
    runtime::asio::awaitable<AttemptOutcome> askProvider(std::shared_ptr<MappingProvider> provider,
                                                         MappingIntent intent, ProviderContext context,
                                                         OwnershipDomain domain);
    void dropUnwanted(const AttemptOutcome& outcome, const OwnershipDomain& domain);
    void markUncertainInBackground(const OwnershipDomain& domain);
    void reportGap(const MappingIntent& intent, NetworkGeneration generation, const HeldMapping& held,
                   const std::vector<ProviderFailure>& failures, const Providers& providers);
    runtime::asio::awaitable<void> waitOn(OwnershipDomain domain, MappingKey key, NetworkGeneration generation,
                                          runtime::CancellationToken token);
    bool isCurrent(const MappingKey& key, NetworkGeneration generation, const runtime::CancellationToken& token) const;
    void scheduleRetry(const MappingKey& key, NetworkGeneration generation);
    void retryFired(const MappingKey& key, NetworkGeneration generation);

    // Reconciliation of unowned records, and the busy domains.
    runtime::asio::awaitable<void> removalEnded(OwnershipDomain domain, UUID operation, RemovalOutcome outcome);
    runtime::asio::awaitable<bool> isSettled(OwnershipDomain domain);
    runtime::asio::awaitable<void> settle(OwnershipDomain domain);
    runtime::asio::awaitable<void> markUncertain(OwnershipDomain domain);
    runtime::asio::awaitable<void> disownUnresolved(OwnershipDomain domain);
    runtime::asio::awaitable<void> reconcile(JournalDate now);
    runtime::asio::awaitable<void> runReconciliation(JournalDate now);
    runtime::asio::awaitable<void> reconcilePass(JournalDate now);
    runtime::asio::awaitable<void> reconcileEntry(UUID operation, OwnershipDomain domain, JournalDate now);
    runtime::asio::awaitable<void> finishDroppingErrors(UUID operation);
    void scheduleReconcile();
    runtime::asio::awaitable<void> reconcileWhenDue(std::unordered_set<UUID> operations,
                                                    MappingConfiguration::Duration interval);
    void raiseBusy(const OwnershipDomain& domain);
    void lowerBusy(const OwnershipDomain& domain);

    // Tasks and observations.
    runtime::Task<void> spawnOnStrand(std::function<runtime::asio::awaitable<void>()> work);
    /// Starts work that must run to its end even when the task that asked for
    /// it is cancelled; stop() cancels and awaits it.
    void spawnBackground(std::function<runtime::asio::awaitable<void>()> work);
    /// Cancels a task that no field refers to any more, and keeps it for stop() to await.
    void dismiss(runtime::Task<void> task);
    void keepUntilStopped(runtime::Task<void> task);
    void report(MappingObservation::Value observation);

    const std::shared_ptr<MappingJournal> journal_;
    const MappingConfiguration configuration_;
    const Environment environment_;
    runtime::Actor actor_;
    const runtime::AsyncStream<MappingObservation> observations_;

    std::optional<GenerationPlan> plan_;
    std::uint64_t lastDemand_ = 0;
    std::unordered_map<DemandID, MappingKey> demands_;
    std::unordered_map<MappingKey, Slot> slots_;
    /// Journal operations that no held mapping owns, with their domains.
    std::unordered_map<UUID, OwnershipDomain> unowned_;
    /// Attempts and removals in flight per domain; never below 0.
    std::unordered_map<OwnershipDomain, std::int64_t> busy_;
    runtime::Task<void> reconciliation_;
    bool reconcileAgain_ = false;
    runtime::Task<void> reconcileTimer_;
    std::int64_t reconcileBackoff_ = 1;
    std::optional<Replan> replan_;
    /// Started tasks that no field holds (releases, hand-offs, dismissed ones), for stop().
    std::vector<runtime::Task<void>> background_;
    /// The removals of retired mappings among them, for removalsEnded().
    std::vector<runtime::Task<void>> removals_;
    bool stopped_ = false;
};

}  // namespace vantely
