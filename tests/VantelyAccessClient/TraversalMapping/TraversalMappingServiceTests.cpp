// The traversal mapping service over a coordinator of its own on a virtual
// clock, its router played by scripted providers: leases sharing slots,
// updates joined over both families, closing, and the journal's lock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PortMappingEngine/FileJournalStore.hpp"
#include "PortMappingEngine/InMemoryJournalStore.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "VantelyAccessClient/TraversalMapping/TraversalMappingCoordinator.hpp"
#include "VantelyAccessClient/TraversalMapping/TraversalMappingJournalPlace.hpp"
#include "VantelyAccessClient/TraversalMapping/TraversalMappingService.hpp"
#include "tests/PortMappingEngine/CoordinatorTesting.hpp"
#include "tests/VantelyAccessClient/TraversalMapping/TraversalMappingTesting.hpp"
#include "tests/support/ForkedChildren.hpp"

namespace vantely {
namespace {

using namespace testing;
using ::testing::UnorderedElementsAreArray;
using Lease = std::shared_ptr<TraversalMappingLease>;

// The service is taken by value, so the coroutine's frame holds a reference and the service
// outlives the call even if the caller lets go of its own.
runtime::asio::awaitable<void> closeLease(std::shared_ptr<TraversalMappingService> service, UUID id) {
    auto closing = service->close(id);
    co_await std::move(closing);
}

runtime::asio::awaitable<std::size_t> leaseCount(std::shared_ptr<TraversalMappingService> service) {
    auto counting = service->openLeaseCount();
    co_return co_await std::move(counting);
}

// Hands an observation straight to the service, as if its coordinator had reported it. Tests that
// need an exact order of events use this in place of a scripted router.
runtime::asio::awaitable<void> applied(std::shared_ptr<TraversalMappingService> service,
                                       MappingObservation observation) {
    auto applying = service->apply(std::move(observation));
    co_await std::move(applying);
}

MappingLease routerLeaseAt(const std::string& address, std::uint16_t externalPort) {
    return MappingLease{ProviderKind{ProviderKind::PCP{2}},
                        NetworkGeneration(1),
                        homeDomain(),
                        parsedAddress(address),
                        externalPort,
                        600,
                        ScriptedProvider::observedAt,
                        std::nullopt};
}

// Builds the service from two callbacks: makeCoordinator, run when a lease first needs a
// coordinator, and follow, which then gives that coordinator its network. The callbacks run on the
// peer's executor while the test body waits outside it, so the flags both sides touch are atomic.
class TraversalMappingServiceTest : public CoordinatorTest {
protected:
    void TearDown() override {
        // Dropping a lease closes it in a task of its own.
        leases_.clear();
        // The closing tasks still need the service's coordinator, so the count must reach zero
        // before the base class takes down what they use.
        if (service_) {
            EXPECT_TRUE(eventually([&] { return await(leaseCount(service_)) == 0; }));
        }
        CoordinatorTest::TearDown();
    }

    /// The service over a coordinator on the test's clock and in-memory
    /// journal, whose network is the home network with `chain` for IPv4.
    void startService(std::vector<std::shared_ptr<ScriptedProvider>> chain) {
        // The plan is set before the service exists, because follow reads it as soon as a
        // coordinator has been made.
        plan_ = homePlan(1, chain);
        startServiceWithoutNetwork();
    }
    /// The same without a network: the coordinator reports nothing by itself,
    /// so the test's observations are the only ones.
    void startServiceWithoutNetwork() {
        service_ = TraversalMappingService::make(TraversalMappingService::Dependencies{
            .executor = peer_.executor(),
            .makeCoordinator = [this]() -> runtime::asio::awaitable<std::shared_ptr<MappingCoordinator>> {
                // Counted ahead of the gate, so an attempt that later fails is included in the
                // number.
                ++coordinatorsMade_;
                // Taking the gate out leaves the member empty: the first attempt waits, and a
                // later one passes straight through.
                if (auto gate = std::exchange(gate_, std::nullopt)) {
                    // The first attempt ends when the test says, as the test says.
                    gateReached_ = true;
                    // If the test fails the gate, the error leaves this coroutine here and no
                    // journal or coordinator is created for the attempt.
                    auto waiting = gate->wait();
                    co_await std::move(waiting);
                }
                // A new, empty journal per attempt, so nothing recorded by an earlier coordinator
                // is replayed.
                journal_ = std::make_shared<MappingJournal>(std::make_unique<InMemoryJournalStore>());
                MappingCoordinator::Environment environment{
                    .executor = peer_.executor(),
                    .clock = clock_.clock(),
                    .wallClock = [wall = wall_] { return JournalDate{wall->load()}; },
                    .jitter = [jitter = jitter_] { return jitter->next(); },
                };
                auto making = MappingCoordinator::make(journal_, traversalMappingConfiguration, std::move(environment));
                // Kept in the fixture as well, so that a test can stop the coordinator itself.
                coordinator_ = co_await std::move(making);
                co_return coordinator_;
            },
            .follow = [this](std::shared_ptr<MappingCoordinator> coordinator) -> runtime::asio::awaitable<void> {
                // Without a plan the coordinator is told of no network and makes no attempts of
                // its own.
                if (!plan_) co_return;
                auto applying = coordinator->apply(*plan_);
                co_await std::move(applying);
            },
        });
    }

    // The fixture keeps a handle too, so a lease whose returned handle is ignored stays open until
    // the test closes it or the list is cleared.
    Lease open(std::uint16_t port, TransportProtocol transport) {
        auto lease = await(openTraversalLease(service_, port, transport));
        leases_.push_back(lease);
        return lease;
    }

    /// Reads the lease's updates until `expected` comes; false when they end first.
    bool updateArrives(const Lease& lease, const TraversalMappingUpdate& expected) {
        // Updates that do not match are passed over, since intermediate states may come first. A
        // test that must rule out extra updates therefore reads them one by one instead.
        for (;;) {
            const auto update = await(nextTraversalUpdate(lease));
            if (!update) return false;
            if (*update == expected) return true;
        }
    }
    /// Whether the lease's updates end (after what was still buffered).
    bool updatesEnd(const Lease& lease) {
        // Updates buffered before the close may still come out first. Sixteen reads leave room for
        // them and keep a stream that does not end from holding the test in this loop.
        for (int read = 0; read < 16; ++read)
            if (!await(nextTraversalUpdate(lease))) return true;
        return false;
    }

    // Empty means no network; follow then returns at once.
    std::optional<GenerationPlan> plan_;
    /// Holds up the first attempt at making the coordinator.
    std::optional<runtime::Completion<void>> gate_;
    std::atomic<bool> gateReached_{false};
    std::atomic<int> coordinatorsMade_{0};
    std::shared_ptr<TraversalMappingService> service_;
    std::vector<Lease> leases_;
};

TEST_F(TraversalMappingServiceTest, TwoLeasesOnOnePortShareTheSlotAndBothGetEveryUpdate) {
    auto pcp = pcpProvider();
    startService({pcp});
    const auto first = open(40000, TransportProtocol::udp);
    const auto second = open(40000, TransportProtocol::udp);
    // Waits until the coordinator has asked the router, then grants external port 40000. This one
    // answer has to serve both leases, as no second attempt is answered.
    nextCall(pcp->attempts).resume(ScriptedProvider::AttemptAnswer{ScriptedProvider::Install{40000}});

    // The address comes from the scripted provider. The port list is empty because the lease is
    // for UDP.
    const TraversalMappingUpdate mapped{{{"203.0.113.7", 40000}}, {}};
    EXPECT_TRUE(updateArrives(first, mapped));
    EXPECT_TRUE(updateArrives(second, mapped));
    ASSERT_EQ(pcp->attemptsMade().size(), 1u) << "one slot for both leases";
    EXPECT_EQ(pcp->attemptsMade().at(0).intent,
              (MappingIntent{TransportProtocol::udp, 40000, AddressFamily::ipv4, 40000}));
    EXPECT_EQ(pcp->attemptsMade().at(0).requestedLifetime, 600u);
    // The second open reused the coordinator that the first one had made.
    EXPECT_EQ(coordinatorsMade_, 1);

    const auto held = pcp->installed().at(0);
    auto renewed = held->lease();
    // Just the external port changes, from 40000 to 40002, so the new endpoint must come from the
    // provider's message and not from the original request.
    renewed.externalPort = 40002;
    held->send({HeldMappingUpdate::Changed{renewed}});
    const TraversalMappingUpdate moved{{{"203.0.113.7", 40002}}, {}};
    EXPECT_TRUE(updateArrives(first, moved));
    EXPECT_TRUE(updateArrives(second, moved));

    held->send({HeldMappingUpdate::Suspended{}});
    // The empty update differs from the end of the updates: the leases stay open and could receive
    // a new mapping later.
    EXPECT_TRUE(updateArrives(first, {})) << "a lost mapping leaves the next update at once";
    EXPECT_TRUE(updateArrives(second, {}));
}

TEST_F(TraversalMappingServiceTest, ClosingEndsTheUpdatesAndTheLastCloseGivesTheMappingBack) {
    auto pcp = pcpProvider();
    startService({pcp});
    const auto first = open(40000, TransportProtocol::udp);
    const auto second = open(40000, TransportProtocol::udp);
    nextCall(pcp->attempts).resume(ScriptedProvider::AttemptAnswer{ScriptedProvider::Install{40000}});
    EXPECT_TRUE(updateArrives(first, {{{"203.0.113.7", 40000}}, {}}));
    const auto held = pcp->installed().at(0);

    // Closing one lease ends its own updates at once, but the slot stays in demand through the
    // other.
    first->close();
    EXPECT_TRUE(updatesEnd(first));
    // Polled, because close returns before the service has dropped the lease.
    EXPECT_TRUE(eventually([&] { return await(leaseCount(service_)) == 1; }));
    EXPECT_EQ(held->releaseCount(), 0) << "the other lease still holds the slot";

    second->close();
    // The repeated close must have no effect; the release count below is still 1.
    second->close();
    EXPECT_TRUE(updatesEnd(second));
    EXPECT_TRUE(eventually([&] { return held->releaseCount() == 1; }));
    EXPECT_EQ(await(leaseCount(service_)), 0u);
    // Closing an identifier the service does not know completes without an error.
    await(closeLease(service_, UUID::random()));

    // The coordinator stays, following the network, for the next lease.
    open(40000, TransportProtocol::udp);
    // A second attempt reaches the provider, which shows that the slot was really emptied and the
    // released mapping is not handed out again.
    nextCall(pcp->attempts).resume(ScriptedProvider::AttemptAnswer{ScriptedProvider::Install{40000}});
    EXPECT_EQ(coordinatorsMade_, 1);
    // Still 1: the new lease has a mapping of its own, and the old one was not released a second
    // time.
    EXPECT_EQ(held->releaseCount(), 1);
}

// An owner that ends its process after the lease (the benchmark's command
// line) waits for the router, which would otherwise keep the mapping.
TEST_F(TraversalMappingServiceTest, WaitingForALeasesReleaseEndsOnceTheRouterLetGoOfItsMapping) {
    auto pcp = pcpProvider();
    startService({pcp});
    const auto lease = open(40000, TransportProtocol::udp);
    nextCall(pcp->attempts).resume(ScriptedProvider::AttemptAnswer{ScriptedProvider::Install{40000}});
    EXPECT_TRUE(updateArrives(lease, {{{"203.0.113.7", 40000}}, {}}));
    const auto held = pcp->installed().at(0);
    // With no standing answer, the release call stays pending until the test resumes it, which
    // gives a moment when the router still holds the mapping.
    held->releases.answerRestWith(std::nullopt);

    // Spawned and not awaited, since it cannot finish before the removal is answered below.
    // Nothing here calls close, so waiting for the release is also what closes the lease.
    auto waiting = runtime::spawn(peer_.executor(), [lease] { return lease->released(); });
    // Returns once the router has been asked to remove the mapping, so the next check does not
    // merely look too early.
    auto removal = nextCall(held->releases);
    EXPECT_FALSE(waiting.isFinished()) << "ended while the router still held the mapping";
    removal.resume(RemovalOutcome::removed());
    await(waiting.join());
    EXPECT_EQ(held->releaseCount(), 1);
    EXPECT_EQ(await(leaseCount(service_)), 0u);
    // With the mapping already gone, another wait completes without a further call to the router.
    await(lease->released());
}

TEST_F(TraversalMappingServiceTest, AnUpdateJoinsBothFamiliesAndALostIPv6MappingKeepsTheIPv4Data) {
    startServiceWithoutNetwork();
    const auto lease = open(40000, TransportProtocol::tcp);
    const auto other = open(40001, TransportProtocol::tcp);
    // Both intents have the same port and transport and differ in family, so they feed the two
    // halves of one lease's update.
    const MappingIntent ipv4{TransportProtocol::tcp, 40000, AddressFamily::ipv4, 40000};
    const MappingIntent ipv6{TransportProtocol::tcp, 40000, AddressFamily::ipv6, 40000};

    struct Step {
        std::string name;
        MappingObservation observation;
        std::vector<TraversalEndpoint> endpoints;
        std::vector<std::uint16_t> mappedTCPPorts;
    };
    const TraversalEndpoint v4{"198.51.100.9", 49152};
    const TraversalEndpoint v6{"2001:db8::9", 40000};
    // The steps build on each other. IPv6 is lost in the fourth, so the new IPv4 request in the
    // fifth leaves both lists empty. IPv4 then returns at 49151, which gives an endpoint but is
    // one below the first listed TCP port. The last step reports a family that was already gone.
    const std::vector<Step> steps{
        {"IPv4 installed at 49152", installed(ipv4, routerLeaseAt("198.51.100.9", 49152)), {v4}, {49152}},
        {"IPv6 installed", installed(ipv6, routerLeaseAt("2001:db8::9", 40000)), {v4, v6}, {49152}},
        {"the same again, sent again", installed(ipv6, routerLeaseAt("2001:db8::9", 40000)), {v4, v6}, {49152}},
        {"IPv6 lost", lost(ipv6, 1), {v4}, {49152}},
        {"IPv4 re-requested", requested(ipv4, 2), {}, {}},
        {"IPv4 at 49151", installed(ipv4, routerLeaseAt("198.51.100.9", 49151)), {{"198.51.100.9", 49151}}, {}},
        {"IPv6 unavailable", unavailable(ipv6, failedWith("refused"), 2), {{"198.51.100.9", 49151}}, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        await(applied(service_, step.observation));
        // One update is read per observation, including the steps that change nothing: the
        // repeated IPv6 installation and the final loss send the same content again.
        const auto update = await(nextTraversalUpdate(lease));
        ASSERT_TRUE(update.has_value());
        // Compared without order, because the test makes no demand on which family comes first.
        EXPECT_THAT(update->endpoints, UnorderedElementsAreArray(step.endpoints));
        EXPECT_THAT(update->mappedTCPPorts, UnorderedElementsAreArray(step.mappedTCPPorts));
    }

    // Observations of another port or transport, or of no intent, reach neither lease.
    await(applied(service_, installed({TransportProtocol::udp, 40000, AddressFamily::ipv4, 40000},
                                      routerLeaseAt("198.51.100.9", 40000))));
    await(applied(service_, resolvedIn(homeDomain())));
    await(applied(service_, installed({TransportProtocol::tcp, 40001, AddressFamily::ipv4, 40001},
                                      routerLeaseAt("198.51.100.8", 50001))));
    // The lease on 40001 gets its own mapping, and 50001 is high enough to be listed as a TCP port
    // too.
    EXPECT_TRUE(updateArrives(other, {{{"198.51.100.8", 50001}}, {50001}}));
    await(applied(service_, lost(ipv4, 2)));
    EXPECT_EQ(await(nextTraversalUpdate(lease)), std::optional(TraversalMappingUpdate{}))
        << "nothing came between the last step and this loss";
}

TEST_F(TraversalMappingServiceTest, ACallerCancelledWhileTheCoordinatorIsMadeStillWaitsForTheAttempt) {
    struct Case {
        std::string name;
        bool attemptSucceeds;
        int coordinatorsMadeInAll;
    };
    const std::vector<Case> cases{
        {"the attempt succeeds: cancelled, and the next open reuses the coordinator", true, 1},
        {"the attempt fails: its error, and the next open tries again", false, 2},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Copies of a completion share one state, so resuming or failing this one releases the
        // wait on the copy inside makeCoordinator.
        const runtime::Completion<void> gate;
        gate_ = gate;
        gateReached_ = false;
        // Flag and counter start afresh for each row, as each row has a service of its own and
        // counts its attempts from zero.
        coordinatorsMade_ = 0;
        startServiceWithoutNetwork();
        const auto first =
            runtime::spawn(peer_.executor(), openTraversalLease(service_, 40000, TransportProtocol::udp));
        // The cancellation must arrive while the attempt is held at the gate. Cancelling sooner
        // could stop the open before it had begun an attempt at all.
        ASSERT_TRUE(eventually([&] { return gateReached_.load(); }));
        first.cancel();
        // The cancelled open does not decide the attempt. Its result does: after success the
        // caller sees the cancellation, after failure it sees the journal's error.
        if (row.attemptSucceeds)
            gate.resume();
        else
            gate.fail(std::make_exception_ptr(JournalFailure(JournalError::locked())));
        auto outcome = runtime::spawn(peer_.executor(), first.value());
        if (row.attemptSucceeds)
            EXPECT_THROW(await(outcome.value()), runtime::TaskCancelled);
        else
            EXPECT_THROW(await(outcome.value()), JournalFailure);

        open(40000, TransportProtocol::udp);
        // In the first row the finished coordinator is reused, which leaves 1. In the second the
        // failed attempt counted 1 and this open adds another, which gives 2.
        EXPECT_EQ(coordinatorsMade_, row.coordinatorsMadeInAll);
        EXPECT_EQ(await(leaseCount(service_)), 1u) << "the cancelled open left no lease";
        leases_.clear();
        EXPECT_TRUE(eventually([&] { return await(leaseCount(service_)) == 0; }));
        // The next row replaces the fixture's coordinator, so this one is stopped while there is
        // still a handle to it, after its leases are gone.
        await(coordinator_->stop());
    }
}

// A cancellation races with the open, and either result is acceptable. A lease that did arrive is
// destroyed with the local handle, which closes it; other errors pass through and fail the test.
runtime::asio::awaitable<void> dropLeaseOrCancellation(runtime::Task<std::shared_ptr<TraversalMappingLease>> open) {
    try {
        auto taking = open.value();
        auto lease = co_await std::move(taking);
        // The cancellation came too late for the open: the lease goes with its handle.
    } catch (const runtime::TaskCancelled&) {
    }
}

TEST_F(TraversalMappingServiceTest, ACancelledOpenLeavesNoLeaseAndNoDemandBehind) {
    auto pcp = pcpProvider();
    startService({pcp});
    const auto kept = open(40000, TransportProtocol::udp);
    nextCall(pcp->attempts).resume(ScriptedProvider::AttemptAnswer{ScriptedProvider::Install{40000}});
    EXPECT_TRUE(updateArrives(kept, {{{"203.0.113.7", 40000}}, {}}));
    const auto held = pcp->installed().at(0);

    // Repeated because the cancellation may land at a different point of the open each time,
    // before or after the lease is registered.
    for (int round = 0; round < 20; ++round) {
        const auto cancelled =
            runtime::spawn(peer_.executor(), openTraversalLease(service_, 40000, TransportProtocol::udp));
        cancelled.cancel();
        await(dropLeaseOrCancellation(cancelled));
    }
    // The count settles at 1, the lease that was kept; those of the cancelled opens may take a
    // moment to close.
    EXPECT_TRUE(eventually([&] { return await(leaseCount(service_)) == 1; }));
    kept->close();
    EXPECT_TRUE(eventually([&] { return held->releaseCount() == 1; }))
        << "a cancelled open still holds a demand on the slot";
}

TEST_F(TraversalMappingServiceTest, TheProvidersOpenLeasesOfTheirTransport) {
    auto pcp = pcpProvider();
    startService({pcp});
    const auto tcp = service_->provider(TransportProtocol::tcp);
    auto lease = await(tcp.open(45000));
    // This lease did not come through the fixture's open, so it is added by hand for TearDown to
    // close.
    leases_.push_back(lease);
    nextCall(pcp->attempts).resume(ScriptedProvider::AttemptAnswer{ScriptedProvider::Install{50000}});
    // The external port 50000 differs from the local 45000 and appears twice: in the endpoint and,
    // being TCP over IPv4 and at least 49152, in the port list.
    EXPECT_TRUE(updateArrives(lease, {{{"203.0.113.7", 50000}}, {50000}}));
    EXPECT_EQ(pcp->attemptsMade().at(0).intent,
              (MappingIntent{TransportProtocol::tcp, 45000, AddressFamily::ipv4, 45000}));
}

// Here the coordinators come from makeTraversalMappingCoordinator with real journal files in a
// scratch folder, so the lock on the file can be observed. Several services may live in one test,
// and their coordinators are collected for TearDown.
class TraversalMappingJournalTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::vector<std::shared_ptr<MappingCoordinator>> made;
        {
            std::lock_guard lock(mutex_);
            // The list is taken out under the lock and the coordinators are stopped after it is
            // released. Waiting with the lock held could block the executor's thread if it were
            // adding a coordinator.
            made.swap(made_);
        }
        for (const auto& coordinator : made) awaitOn(peer_.executor(), coordinator->stop());
    }

    /// A service of this program whose process had `arguments`, over the
    /// scratch data folder; it follows no network.
    std::shared_ptr<TraversalMappingService> serviceWith(std::vector<std::string> arguments) {
        // Each call gives an independent service with its own coordinator. Two of them with the
        // same arguments compete for one journal file, as two processes would.
        return TraversalMappingService::make(TraversalMappingService::Dependencies{
            .executor = peer_.executor(),
            .makeCoordinator = [this, arguments]() -> runtime::asio::awaitable<std::shared_ptr<MappingCoordinator>> {
                // Counted before anything can fail, so refused attempts are included.
                ++attempts_;
                auto making = makeTraversalMappingCoordinator(folder_.environment(), "com.quenvik.vantely.link",
                                                              arguments, environment());
                auto coordinator = co_await std::move(making);
                // Locked after the wait, so the mutex is not held while the coroutine is
                // suspended.
                std::lock_guard lock(mutex_);
                made_.push_back(coordinator);
                co_return coordinator;
            },
            .follow = [](std::shared_ptr<MappingCoordinator>) -> runtime::asio::awaitable<void> { co_return; },
        });
    }

    MappingCoordinator::Environment environment() {
        // The wall clock stands still and the jitter is fixed at 1.0, which leaves no chance in
        // the timing.
        return MappingCoordinator::Environment{
            .executor = peer_.executor(),
            .clock = clock_.clock(),
            .wallClock = [] { return JournalDate{700'000'000}; },
            .jitter = [] { return 1.0; },
        };
    }

    // Gives nullopt when the open succeeds, closing that lease at once, and otherwise the
    // journal's error. An exception of another type is not caught and fails the test.
    static std::optional<JournalError> openingFailure(const std::shared_ptr<TraversalMappingService>& service,
                                                      runtime::asio::any_io_executor executor) {
        try {
            auto lease = awaitOn(executor, openTraversalLease(service, 40000, TransportProtocol::udp));
            lease->close();
            return std::nullopt;
        } catch (const JournalFailure& failure) {
            return failure.error();
        }
    }

    PeerThread peer_;
    runtime::VirtualClock clock_;
    ScratchDataFolder folder_;
    std::atomic<int> attempts_{0};
    std::mutex mutex_;
    std::vector<std::shared_ptr<MappingCoordinator>> made_;
};

TEST_F(TraversalMappingJournalTest, ASecondProcessOfTheSameIdentifierAndRoleIsRefusedTheJournal) {
    const auto application = serviceWith({"vantely-link"});
    // The open lease shows that the first coordinator has been made and therefore holds the
    // journal's lock.
    const auto lease = awaitOn(peer_.executor(), openTraversalLease(application, 40000, TransportProtocol::udp));
    const auto path =
        TraversalMappingJournalPlace::of(folder_.environment(), "com.quenvik.vantely.link", {"vantely-link"}).path();
    EXPECT_EQ(path.filename(), "journal.json");
    EXPECT_EQ(path.parent_path().filename(), "foreground");
    EXPECT_TRUE(std::filesystem::exists(path.parent_path() / ".journal.json.lock"));

    // Another process of this program: its coordinator cannot be made while
    // the first holds the journal.
    const int failedChildren = runInChildrenAtOnce(1, [&](int) {
        try {
            FileJournalStore store(path, true);
            // Opening the file here means the lock did not hold, so the child reports failure.
            // Being refused for any reason other than the lock counts as failure too.
            return false;
        } catch (const JournalFailure& failure) {
            return failure.error() == JournalError::locked();
        }
    });
    EXPECT_EQ(failedChildren, 0);
    lease->close();
}

TEST_F(TraversalMappingJournalTest, ALockedJournalFailsEachOpenWithLockedAndTheNextOpenTriesAgain) {
    const auto application = serviceWith({"vantely-link"});
    const auto lease = awaitOn(peer_.executor(), openTraversalLease(application, 40000, TransportProtocol::udp));
    // Read after the first service has opened, so the difference below counts the second service's
    // attempts alone.
    const int before = attempts_;

    const auto second = serviceWith({"vantely-link"});
    EXPECT_EQ(openingFailure(second, peer_.executor()), std::optional(JournalError::locked()));
    EXPECT_EQ(openingFailure(second, peer_.executor()), std::optional(JournalError::locked()));
    // Two opens made two attempts: the first refusal was not kept and handed to the second caller.
    EXPECT_EQ(attempts_, before + 2) << "a failed attempt is forgotten";

    // The benchmark and the worker keep journals of their own.
    EXPECT_EQ(
        openingFailure(serviceWith({"vantely-link", "--after-login-worker", "--network-benchmark"}), peer_.executor()),
        std::nullopt);
    // The worker's file is free although the foreground journal is still locked by the lease
    // above.
    EXPECT_EQ(openingFailure(serviceWith({"vantely-link", "--after-login-worker"}), peer_.executor()), std::nullopt);
    lease->close();
}

}  // namespace
}  // namespace vantely
