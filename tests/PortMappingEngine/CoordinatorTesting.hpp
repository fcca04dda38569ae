/*
 * Runs a real coordinator on a peer thread while the test steers it from its own thread.
 * startCoordinator() has to come first; plans and demands then go in through await(), and their
 * effects come back through the observation stream. Scripted providers answer the attempts and
 * removals, or leave a call pending for the test to resume. Timers run on the virtual clock, while
 * journal dates come from a separate wall clock shared with the providers. TearDown() answers what
 * is still open before it stops the coordinator.
 */
#pragma once

// The coordinator on a virtual clock over an in-memory journal, with scripted
// providers: what its tests share.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "Platform/Runtime/VirtualClock.hpp"
#include "PortMappingEngine/InMemoryJournalStore.hpp"
#include "PortMappingEngine/MappingCoordinator.hpp"
#include "tests/PortMappingCore/AddressTesting.hpp"
#include "tests/PortMappingEngine/ObservationPrinting.hpp"
#include "tests/PortMappingEngine/ScriptedProviders.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {

using namespace std::chrono_literals;

// Names the same router, interface and address as homeContext(). leftoverRecord() uses it too, so
// that an old record belongs to the network of the plans.
inline const NetworkFingerprint homeFingerprint{"192.168.1.1|eth0|192.168.1.20"};

/// The network most tests map on: 192.168.1.20 behind 192.168.1.1 on eth0.
inline ProviderContext homeContext(NetworkGeneration generation = NetworkGeneration(1)) {
    // The generation here is only a default: homePlan() overwrites it with the plan's own.
    return ProviderContext{
        generation, homeFingerprint,
        Router{parsedAddress("192.168.1.1"), NetworkInterface{"eth0", 2, InterfaceKind::wiredEthernet},
               parsedAddress("192.168.1.20")},
        parsedAddress("192.168.1.20"), NWInterface{"eth0", 2}};
}

inline MappingIntent tcpIntent(std::uint16_t port = 40000, std::optional<std::uint16_t> preferred = std::nullopt) {
    return MappingIntent{TransportProtocol::tcp, port, AddressFamily::ipv4, preferred};
}

/// The domain of `intent` on the home network.
inline OwnershipDomain homeDomain(const MappingIntent& intent = tcpIntent()) {
    // The domain depends on neither the generation nor the preferred port, so the default context
    // serves for plans of any generation.
    return homeContext().domainOf(MappingKey::of(intent));
}

/// The operation whose text starts with the 8 hexadecimal digits of `prefix`,
/// so that a test names the reconciliation's order.
inline UUID operationNumbered(std::uint32_t prefix) {
    UUID::Storage bytes{};
    // The highest byte goes first, with shifts of 24, 16, 8 and 0: operationNumbered(1) starts
    // with 00000001, and larger prefixes sort later as text.
    for (int index = 0; index < 4; ++index) bytes[index] = static_cast<std::uint8_t>(prefix >> (24 - 8 * index));
    return UUID(bytes);
}

/// A record left by an earlier run of a PCP-family provider on the home network.
inline JournalRecord leftoverRecord(UUID operation, JournalRecord::State state,
                                    const MappingIntent& intent = tcpIntent(),
                                    JournalDate at = JournalDate{700'000'000}) {
    // The record starts as an intent and is then set to the wanted state. Only an installed one
    // gets a grant, here port 40001 for 1800 s.
    auto record =
        JournalRecord::intended(operation, MappingID(1), homeFingerprint, homeDomain(intent),
                                ProviderOwnership{ProviderOwnership::NATPMP{}}, 0, 1800, NetworkGeneration(1), at);
    record.state = state;
    if (state == JournalRecord::State::installed) record.granted = JournalRecord::Granted{40001, 1800};
    return record;
}

inline MappingUnavailability failedWith(std::string text) {
    return MappingUnavailability{MappingUnavailability::Failed{std::move(text)}};
}

/// The service's tuning: 1800 s lifetimes, reconciling every 60 s, retrying after 30 s up to 1800 s.
inline MappingConfiguration serviceConfiguration() { return MappingConfiguration{1800, 60s, 30s, 1800s}; }

class CoordinatorTest : public ::testing::Test {
protected:
    /// The wall clock the coordinator and the providers read.
    static constexpr JournalDate startOfTest{700'000'000};

    void startCoordinator(std::vector<JournalRecord> leftovers = {},
                          MappingConfiguration configuration = serviceConfiguration()) {
        // The leftovers are in the store before the coordinator is made, as they would be after a
        // restart.
        journal_ = std::make_shared<MappingJournal>(std::make_unique<InMemoryJournalStore>(std::move(leftovers)));
        // The lambdas share ownership of the wall clock and the jitter instead of pointing into
        // the fixture, so they stay valid for as long as the coordinator keeps them.
        MappingCoordinator::Environment environment{
            .executor = peer_.executor(),
            .clock = clock_.clock(),
            .wallClock = [wall = wall_] { return JournalDate{wall->load()}; },
            .jitter = [jitter = jitter_] { return jitter->next(); },
        };
        coordinator_ = await(MappingCoordinator::make(journal_, configuration, std::move(environment)));
    }

    void TearDown() override {
        // A test that never started the coordinator has nothing to stop.
        if (!coordinator_) return;
        // Whatever still waits for the router gets an answer, so the calls end.
        for (const auto& provider : providers_) {
            // Replaces whatever the test had set, including "no answer"; a call left pending could
            // keep stop() from finishing.
            provider->attempts.answerRestWith(failedWith("the test ended"));
            provider->removals.answerRestWith(RemovalOutcome::removed());
            for (const auto& held : provider->installed()) held->releases.answerRestWith(RemovalOutcome::removed());
        }
        await(coordinator_->stop());
        EXPECT_EQ(clock_.sleeperCount(), 0u) << "a timer outlived stop()";
    }

    // Runs the work on the peer's executor and blocks the test thread until its result is there.
    template <class T>
    T await(runtime::asio::awaitable<T> work) {
        return awaitOn(peer_.executor(), std::move(work));
    }

    MappingObservation nextObservation() {
        auto observation = await(coordinator_->observations().next());
        // An ended stream fails the test here instead of leaving an empty optional to be
        // dereferenced.
        if (!observation) throw std::runtime_error("the observations ended");
        return *observation;
    }
    // Takes exactly `count` observations; later ones stay queued for the next call.
    std::vector<MappingObservation> nextObservations(std::size_t count) {
        std::vector<MappingObservation> observations;
        while (observations.size() < count) observations.push_back(nextObservation());
        return observations;
    }

    MappingDemand demand(MappingIntent intent = tcpIntent()) {
        // A future needs a value it can make empty.
        auto made = await(demandOf(coordinator_, intent));
        return std::move(*made);
    }
    // Returns once the coordinator has finished applying, which may be before the slots have
    // reported.
    void apply(GenerationPlan plan) { await(coordinator_->apply(std::move(plan))); }

    std::shared_ptr<ScriptedProvider> provider(ProviderKind kind, std::optional<RouterProduct> product = std::nullopt) {
        auto made = std::make_shared<ScriptedProvider>(
            std::move(kind), occupancy_, [wall = wall_] { return JournalDate{wall->load()}; }, std::move(product));
        // TearDown() reaches the providers through this list, so one built without provider()
        // would keep its pending calls unanswered.
        providers_.push_back(made);
        return made;
    }
    std::shared_ptr<ScriptedProvider> pcpProvider() { return provider({ProviderKind::PCP{2}}); }

    /// A plan of the home network whose IPv4 chain is `chain`.
    static GenerationPlan homePlan(std::uint64_t generation,
                                   const std::vector<std::shared_ptr<ScriptedProvider>>& chain,
                                   ProviderContext context = homeContext()) {
        // The plan and its context must name the same generation.
        context.generation = NetworkGeneration(generation);
        GenerationPlan plan{NetworkGeneration(generation), {{AddressFamily::ipv4, context}}, {}, std::nullopt};
        // The lookup creates the IPv4 entry even for an empty `chain`, which gives a network with
        // no providers rather than no network.
        auto& providers = plan.providers[AddressFamily::ipv4];
        for (const auto& provider : chain) providers.push_back(provider);
        return plan;
    }

    /// The next call the test must answer.
    template <class Answer>
    runtime::Completion<Answer> nextCall(ScriptedAnswers<Answer>& answers) {
        // Waits until a call is left pending, which needs answerRestWith(std::nullopt) beforehand.
        // The caller has to resume the returned call.
        auto call = await(answers.pending().next());
        if (!call) throw std::runtime_error("no call came");
        return *call;
    }

    /// How long the earliest sleeper sleeps, once `sleepers` sleep.
    runtime::Clock::duration sleepOnceAsleep(std::size_t sleepers = 1) {
        // The timer starts on the peer thread, possibly after the observation the test has just
        // read, hence the polling.
        EXPECT_TRUE(eventually([&] { return clock_.sleeperCount() >= sleepers; })) << "nothing fell asleep";
        const auto deadline = clock_.nextDeadline();
        // The deadline is absolute: after an advance of 30 s, a deadline at 90 s gives 60 s.
        // Without a sleeper the result is zero, as the failed expectation above does not end the
        // call.
        return deadline ? *deadline - clock_.now() : runtime::Clock::duration::zero();
    }
    /// Wakes the earliest sleeper, once one sleeps.
    void wakeSleeper() { clock_.advance(sleepOnceAsleep()); }

    // Moves only the journal's dates; timers follow the virtual clock and are not woken by it.
    void setWallClock(JournalDate now) { wall_->store(now.secondsSinceReferenceDate); }

    // The coordinator is taken by value, so the coroutine itself keeps it alive while it is
    // suspended.
    static runtime::asio::awaitable<std::optional<MappingDemand>> demandOf(
        std::shared_ptr<MappingCoordinator> coordinator, MappingIntent intent) {
        auto demanding = coordinator->demand(intent);
        co_return co_await std::move(demanding);
    }

    /// Jitter factors in order; 1 once they are used up.
    class ScriptedJitter {
    public:
        void script(std::vector<double> factors) {
            // The test adds factors while the coordinator may draw one on the peer thread.
            std::lock_guard lock(mutex_);
            factors_.insert(factors_.end(), factors.begin(), factors.end());
        }
        double next() {
            std::lock_guard lock(mutex_);
            if (factors_.empty()) return 1;
            const double factor = factors_.front();
            factors_.pop_front();
            return factor;
        }

    private:
        std::mutex mutex_;
        std::deque<double> factors_;
    };

    // Members are destroyed in reverse order, so the peer thread and the clock outlast the
    // fixture's hold on the coordinator and the providers.
    PeerThread peer_;
    runtime::VirtualClock clock_;
    // Atomic because the test sets it while the peer thread reads it; held as seconds since the
    // reference date.
    std::shared_ptr<std::atomic<double>> wall_ =
        std::make_shared<std::atomic<double>>(startOfTest.secondsSinceReferenceDate);
    std::shared_ptr<ScriptedJitter> jitter_ = std::make_shared<ScriptedJitter>();
    std::shared_ptr<DomainOccupancy> occupancy_ = std::make_shared<DomainOccupancy>();
    std::shared_ptr<MappingJournal> journal_;
    std::shared_ptr<MappingCoordinator> coordinator_;
    std::vector<std::shared_ptr<ScriptedProvider>> providers_;
};

/// Observations in the order a test expects them.
using Observations = std::vector<MappingObservation>;

inline MappingObservation requested(const MappingIntent& intent, std::uint64_t generation) {
    return {MappingObservation::Requested{intent, NetworkGeneration(generation)}};
}
// Carries the lease instead of a generation, so a renewed or moved mapping is recognised by its
// lease alone.
inline MappingObservation installed(const MappingIntent& intent, const MappingLease& lease) {
    return {MappingObservation::Installed{intent, lease}};
}
inline MappingObservation lost(const MappingIntent& intent, std::uint64_t generation) {
    return {MappingObservation::Lost{intent, NetworkGeneration(generation)}};
}
inline MappingObservation unavailable(const MappingIntent& intent, MappingUnavailability reason,
                                      std::uint64_t generation) {
    return {MappingObservation::Unavailable{intent, std::move(reason), NetworkGeneration(generation)}};
}
// Like the two below it names only the domain, so it cannot tell which of several demands on one
// slot caused it.
inline MappingObservation uncertainIn(const OwnershipDomain& domain) {
    return {MappingObservation::SideEffectUncertain{domain}};
}
inline MappingObservation cleanupPendingIn(const OwnershipDomain& domain) {
    return {MappingObservation::CleanupPending{domain}};
}
inline MappingObservation resolvedIn(const OwnershipDomain& domain) { return {MappingObservation::Resolved{domain}}; }

}  // namespace vantely::testing
