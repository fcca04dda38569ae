// The router client against a router's port played by the test on the
// loopback interface: what it sends when, what it makes of the answers,
// its shutdown, and how its run ends.

#include <gtest/gtest.h>

#include <thread>

#include "PCPCore/EventDescriptions.hpp"
#include "PCPProvider/PCPRouterClient.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/PCPCore/PCPTesting.hpp"
#include "tests/PCPProvider/ScriptedRouter.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/OpenDescriptors.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
namespace asio = runtime::asio;
using testing::ScriptedRouter;
using testing::natPMPAnswer;

const InternetAddress external{192, 0, 1, 2};

Router loopbackRouter() {
    return Router{testing::loopbackIPv4, NetworkInterface{"lo", 1, InterfaceKind::loopback}, testing::loopbackIPv4};
}

class PCPRouterClientTest : public ::testing::Test {
protected:
    std::shared_ptr<PCPRouterClient> makeClient(WireProtocol first, bool allowsNATPMP = true,
                                                runtime::Clock clock = runtime::Clock::continuous()) {
        return PCPRouterClient::make({peer_.executor(), std::move(clock)}, loopbackRouter(), std::nullopt,
                                     testing::configuration(first, allowsNATPMP), router_.port(),
                                     std::make_unique<testing::SeededRandom>());
    }
    template <class T>
    T await(asio::awaitable<T> work) {
        return testing::awaitOn(peer_.executor(), std::move(work));
    }
    /// The client's refusal of an operation; nothing when it was accepted.
    std::optional<PCPClientError> refusalOf(asio::awaitable<void> operation) {
        try {
            await(std::move(operation));
        } catch (const PCPClientFailure& refused) {
            return refused.error();
        }
        return std::nullopt;
    }
    SessionEvent nextEvent(const std::shared_ptr<PCPRouterClient>& client) {
        auto event = await(client->events().next());
        if (!event) throw std::runtime_error("the client's events ended");
        return *event;
    }
    /// Cancels a run, which then ends with the cancellation.
    void cancelRun(const runtime::Task<void>& run) {
        run.cancel();
        EXPECT_THROW(testing::awaitOn(peer_.executor(), run.value()), runtime::TaskCancelled);
    }
    runtime::Task<void> startRun(const std::shared_ptr<PCPRouterClient>& client) {
        return runtime::spawn(peer_.executor(), client->runPinnedTo(std::nullopt));
    }
    /// Answers the NAT-PMP external-address query the client starts with.
    void answerAddressQuery() {
        auto query = router_.receive();
        ASSERT_TRUE(query);
        EXPECT_EQ(*query, (Bytes{0, 0}));
        router_.reply(natPMPAnswer(0, 0, 100, {192, 0, 1, 2}));
    }

    ScriptedRouter router_;
    testing::PeerThread peer_;
};

TEST_F(PCPRouterClientTest, ANATPMPRouterGrantsAMappingAndConfirmsItsDeletionAtShutdown) {
    const std::size_t socketsBefore = testing::openSocketCount();
    auto client = makeClient(testing::natPMP);
    EXPECT_EQ(client->clientAddress(), testing::loopbackIPv4);
    await(client->add(DesiredMapping(MappingID(1), TransportProtocol::udp, 40000, 40000, 7200, PCPNonce::none, false)));
    auto run = startRun(client);

    answerAddressQuery();
    auto ready = nextEvent(client);
    EXPECT_EQ(ready, (SessionEvent{SessionEvent::Server{ServerEvent{ServerEvent::Ready{testing::natPMP, external}}}}));

    auto request = router_.receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (Bytes{0, 1, 0, 0, 0x9c, 0x40, 0x9c, 0x40, 0, 0, 0x1c, 0x20}));
    router_.reply(natPMPAnswer(1, 0, 101, {0x9c, 0x40, 0x9c, 0x41, 0, 0, 0x0e, 0x10}));
    auto granted = nextEvent(client);
    const auto* mapping = std::get_if<SessionEvent::Mapping>(&granted.value);
    ASSERT_NE(mapping, nullptr) << granted;
    const auto* grant = std::get_if<MappingEvent::Granted>(&mapping->event.value);
    ASSERT_NE(grant, nullptr) << granted;
    EXPECT_EQ(grant->grant.externalPort, 40001);
    EXPECT_EQ(grant->grant.lifetime, 3600u);
    auto endpoint = await(client->localEndpoint());
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->first, testing::loopbackIPv4);

    auto shutdown = runtime::spawn(peer_.executor(), client->shutdown(5s));
    auto deletion = router_.receive();
    ASSERT_TRUE(deletion);
    EXPECT_EQ(*deletion, (Bytes{0, 1, 0, 0, 0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
    router_.reply(natPMPAnswer(1, 0, 102, {0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
    auto outcomes = testing::awaitOn(peer_.executor(), shutdown.value());
    EXPECT_EQ(outcomes, (PCPRouterClient::Outcomes{{MappingID(1), DeletionOutcome{DeletionOutcome::Confirmed{}}}}));
    // A second shutdown gets the same answer at once.
    EXPECT_EQ(await(client->shutdown(1s)), outcomes);
    EXPECT_NO_THROW(testing::awaitOn(peer_.executor(), run.value()));

    // The deletion reached the events before they ended.
    auto deleted = nextEvent(client);
    const MappingEvent confirmed{MappingEvent::Deleted{DeletionOutcome{DeletionOutcome::Confirmed{}}}};
    EXPECT_EQ(deleted, (SessionEvent{SessionEvent::Mapping{MappingID(1), confirmed}}));
    EXPECT_FALSE(await(client->events().next()));
    EXPECT_FALSE(await(client->localEndpoint()));
    EXPECT_EQ(testing::openSocketCount(), socketsBefore);
}

TEST_F(PCPRouterClientTest, UndecodableDatagramsAreDroppedAndTheNextAnswerCounts) {
    const std::size_t socketsBefore = testing::openSocketCount();
    auto client = makeClient(testing::natPMP);
    auto run = startRun(client);
    auto query = router_.receive();
    ASSERT_TRUE(query);
    router_.reply(Bytes{0xff});
    router_.reply(Bytes(1101, 0));
    router_.reply(natPMPAnswer(0, 0, 100, {192, 0, 1, 2}));
    auto ready = nextEvent(client);
    EXPECT_EQ(ready, (SessionEvent{SessionEvent::Server{ServerEvent{ServerEvent::Ready{testing::natPMP, external}}}}));
    cancelRun(run);
    EXPECT_EQ(testing::openSocketCount(), socketsBefore);
}

TEST_F(PCPRouterClientTest, ASecondRunIsRefusedAndAnEndedClientRefusesWork) {
    auto client = makeClient(testing::natPMP);
    auto run = startRun(client);
    ASSERT_TRUE(router_.receive());
    EXPECT_EQ(refusalOf(client->runPinnedTo(std::nullopt)), PCPClientError::of(PCPClientErrorCase::alreadyRan))
        << "a second run started";
    cancelRun(run);
    std::vector<std::function<asio::awaitable<void>()>> refusals{
        [&] {
            return client->add(DesiredMapping(MappingID(2), TransportProtocol::tcp, 22, 22, 60, PCPNonce::none, false));
        },
        [&] { return client->release(MappingID(2)); },
        [&] { return client->reprobe(); },
    };
    for (const auto& refusal : refusals) {
        EXPECT_EQ(refusalOf(refusal()), PCPClientError::of(PCPClientErrorCase::notRunning))
            << "an ended client took work";
    }
}

TEST_F(PCPRouterClientTest, ARunInACancelledTaskMakesNoChannel) {
    const std::size_t socketsBefore = testing::openSocketCount();
    auto client = makeClient(testing::natPMP);
    auto run = runtime::spawn(peer_.executor(), [client]() -> asio::awaitable<void> {
        auto token = co_await runtime::currentCancellation();
        token.cancel();
        auto running = client->runPinnedTo(std::nullopt);
        co_await std::move(running);
    });
    EXPECT_THROW(testing::awaitOn(peer_.executor(), run.value()), runtime::TaskCancelled);
    EXPECT_FALSE(await(client->events().next()));
    EXPECT_EQ(testing::openSocketCount(), socketsBefore);
    EXPECT_EQ(refusalOf(client->runPinnedTo(std::nullopt)), PCPClientError::of(PCPClientErrorCase::alreadyRan))
        << "an ended client ran";
}

/// Two loops the test drives itself: the caller's, where the run's task and
/// a reader of the client's events live, and the client's, where its actor
/// and channel live, so that a cancellation can reach the caller while the
/// client's loop holds still.
struct SteppedLoops {
    boost::asio::io_context caller;
    boost::asio::io_context client;

    /// Runs the caller's ready handlers only.
    void settleCaller() {
        caller.restart();
        caller.poll();
    }
    /// Runs one ready handler, the client's first; whether there was one.
    bool step() {
        client.restart();
        if (client.poll_one() > 0) return true;
        caller.restart();
        return caller.poll_one() > 0;
    }
    /// Runs both until neither has anything left to wait for; false when
    /// something still waits once `limit` has passed.
    bool runDry(std::chrono::steady_clock::duration limit) {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        for (;;) {
            caller.restart();
            client.restart();
            const std::size_t ran = caller.poll() + client.poll();
            if (ran > 0) continue;
            if (caller.stopped() && client.stopped()) return true;
            if (std::chrono::steady_clock::now() > giveUp) return false;
            // Only the client's loop has sockets and timers to wait for.
            client.restart();
            client.run_one_for(std::chrono::milliseconds(10));
        }
    }
};

// Wherever the cancellation of a begun run lands, before the actor took the
// run up (row 0) or while the channel starts and runs, the client ends: its
// events finish, its socket closes and nothing is left waiting.
TEST(PCPRouterClientCancelledRunTest, EndsTheClientWhereverTheCancellationLands) {
    ScriptedRouter router;
    const std::size_t socketsBefore = testing::openSocketCount();
    for (int steps = 0; steps < 24; ++steps) {
        SCOPED_TRACE("cancelled after " + std::to_string(steps) + " steps");
        SteppedLoops loops;
        auto client = PCPRouterClient::make({loops.client.get_executor(), runtime::Clock::continuous()},
                                            loopbackRouter(), std::nullopt, testing::configuration(testing::natPMP),
                                            router.port(), std::make_unique<testing::SeededRandom>());
        auto run = runtime::spawn(loops.caller.get_executor(), client->runPinnedTo(std::nullopt));
        auto reader = runtime::spawn(loops.caller.get_executor(), [client]() -> asio::awaitable<void> {
            for (;;) {
                auto next = client->events().next();
                auto event = co_await std::move(next);
                if (!event) co_return;
            }
        });
        // The run is handed to the actor, whose loop has not taken it up yet.
        loops.settleCaller();
        for (int step = 0; step < steps && loops.step(); ++step) {
        }
        run.cancel();
        EXPECT_TRUE(loops.runDry(std::chrono::seconds(30))) << "something still waits";
        EXPECT_TRUE(reader.isFinished()) << "the client's events never finished";
        EXPECT_EQ(testing::openSocketCount(), socketsBefore);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST_F(PCPRouterClientTest, ShutdownOfAnIdleClientEndsItAndReportsWhatTheRouterMayHold) {
    auto client = makeClient(testing::natPMP);
    await(client->add(DesiredMapping(MappingID(3), TransportProtocol::tcp, 2222, 2222, 60, PCPNonce::none, false)));
    auto outcomes = await(client->shutdown(5s));
    EXPECT_EQ(outcomes, (PCPRouterClient::Outcomes{{MappingID(3), DeletionOutcome{DeletionOutcome::NotCreated{}}}}));
    EXPECT_EQ(refusalOf(client->runPinnedTo(std::nullopt)), PCPClientError::of(PCPClientErrorCase::notRunning))
        << "a shut-down client ran";
}

TEST(PCPRouterClientValidation, TheInterfaceAndClientAddressMustFitTheRouter) {
    testing::PeerThread peer;
    const auto global = *InternetAddress::parse("2a0e:7700:77::20");
    const auto uniqueLocal = *InternetAddress::parse("fd00::20");
    const auto linkLocal = *InternetAddress::parse("fe80::20");
    const NetworkInterface eth0{"eth0", 2, InterfaceKind::wiredEthernet};
    const Router ipv6Router{*InternetAddress::parse("2a0e:7700:77::1"), eth0, global};
    const Router ipv4Router{InternetAddress{192, 168, 77, 1}, eth0,
                            InternetAddress{192, 168, 77, 20}};
    struct Case {
        const char* label;
        Router router;
        std::optional<InternetAddress> clientAddress;
        NWInterface interface;
        std::optional<PCPClientErrorCase> refusal;
    };
    const Case cases[] = {
        {"the router's interface", ipv4Router, std::nullopt, {"eth0", 2}, std::nullopt},
        {"another index", ipv4Router, std::nullopt, {"eth0", 3}, PCPClientErrorCase::interfaceMismatch},
        {"another name", ipv4Router, std::nullopt, {"eth1", 2}, PCPClientErrorCase::interfaceMismatch},
        {"an IPv6 client of an IPv4 router", ipv4Router, global, {"eth0", 2}, PCPClientErrorCase::invalidClientAddress},
        {"an IPv4 client of an IPv6 router", ipv6Router, InternetAddress(10, 0, 0, 1), {"eth0", 2},
         PCPClientErrorCase::invalidClientAddress},
        {"a unique-local client", ipv6Router, uniqueLocal, {"eth0", 2}, PCPClientErrorCase::invalidClientAddress},
        {"a link-local client", ipv6Router, linkLocal, {"eth0", 2}, PCPClientErrorCase::invalidClientAddress},
        {"a global client", ipv6Router, std::nullopt, {"eth0", 2}, std::nullopt},
        {"any IPv4 client", ipv4Router, InternetAddress(127, 0, 0, 1), {"eth0", 2}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto client = PCPRouterClient::make({peer.executor(), runtime::Clock::continuous()}, c.router, c.clientAddress,
                                            testing::configuration());
        std::optional<PCPClientErrorCase> refusal;
        try {
            client->validate(c.interface);
        } catch (const PCPClientFailure& failure) {
            refusal = failure.error().kind;
        }
        EXPECT_EQ(refusal, c.refusal) << c.label;
    }
}

SessionEvent serverEvent(ServerEvent::Value value) { return SessionEvent{SessionEvent::Server{ServerEvent{value}}}; }

TEST_F(PCPRouterClientTest, ANATPMPOnlyRouterIsSpokenToInNATPMPAtOnce) {
    auto client = makeClient(testing::pcpV2);
    auto run = startRun(client);
    auto announce = router_.receive();
    ASSERT_TRUE(announce);
    EXPECT_EQ(announce->size(), 24u);
    EXPECT_EQ((*announce)[0], 2);
    // RFC 6886 section 3.5: a NAT-PMP server's answer to another version.
    router_.reply(natPMPAnswer(0, 1, 100, {}));
    answerAddressQuery();
    EXPECT_EQ(nextEvent(client), serverEvent(ServerEvent::Ready{testing::natPMP, external}));
    cancelRun(run);
}

TEST_F(PCPRouterClientTest, AVersion1RouterIsSpokenToInVersion1) {
    auto client = makeClient(testing::pcpV2);
    auto run = startRun(client);
    ASSERT_TRUE(router_.receive());
    router_.reply(testing::pcpAnswer(1, 0, 1, 0, 100));
    auto announce = router_.receive();
    ASSERT_TRUE(announce);
    EXPECT_EQ((*announce)[0], 1);
    router_.reply(testing::pcpAnswer(1, 0, 0, 0, 100));
    EXPECT_EQ(nextEvent(client), serverEvent(ServerEvent::Ready{testing::pcpV1, std::nullopt}));
    cancelRun(run);
}

TEST_F(PCPRouterClientTest, AReadyServerThatRefusesVersion2RenegotiatesAndAShortErrorIsRetriedLater) {
    auto client = makeClient(testing::pcpV2);
    auto run = startRun(client);
    ASSERT_TRUE(router_.receive());
    router_.reply(testing::pcpAnswer(2, 0, 0, 0, 100));
    EXPECT_EQ(nextEvent(client), serverEvent(ServerEvent::Ready{testing::pcpV2, std::nullopt}));

    await(client->add(DesiredMapping(MappingID(1), TransportProtocol::udp, 40000, 40000, 7200, PCPNonce::random(),
                                     false)));
    auto map = router_.receive();
    ASSERT_TRUE(map);
    ASSERT_EQ(map->size(), 60u);
    // NO_RESOURCES with a short lifetime: ask again after it.
    router_.reply(testing::pcpAnswer(2, 1, 8, 30, 101, testing::pcpMapData(*map, 0)));
    EXPECT_EQ(nextEvent(client),
              (SessionEvent{SessionEvent::Mapping{MappingID(1), MappingEvent{MappingEvent::Retrying{30s}}}}));

    await(client->add(DesiredMapping(MappingID(2), TransportProtocol::tcp, 40001, 40001, 7200, PCPNonce::random(),
                                     false)));
    ASSERT_TRUE(router_.receive());
    router_.reply(testing::pcpAnswer(1, 1, 1, 0, 102));
    EXPECT_EQ(nextEvent(client), serverEvent(ServerEvent::Renegotiating{}));
    cancelRun(run);
}

TEST_F(PCPRouterClientTest, ARenewalLearnsANewExternalAddressAndASilentRouterLeavesTheDeletionUnconfirmed) {
    runtime::VirtualClock clock;
    auto client = makeClient(testing::natPMP, true, clock.clock());
    auto run = startRun(client);
    answerAddressQuery();
    EXPECT_EQ(nextEvent(client), serverEvent(ServerEvent::Ready{testing::natPMP, external}));
    await(client->add(DesiredMapping(MappingID(1), TransportProtocol::udp, 40000, 40000, 60, PCPNonce::none, false)));
    ASSERT_TRUE(router_.receive());
    router_.reply(natPMPAnswer(1, 0, 101, {0x9c, 0x40, 0x9c, 0x40, 0, 0, 0, 60}));
    nextEvent(client);

    // Only the renewal timer sleeps: wake it at its deadline.
    while (clock.sleeperCount() != 1) std::this_thread::yield();
    clock.advance(*clock.nextDeadline() - clock.now());
    const InternetAddress moved{192, 0, 1, 3};
    for (int requests = 0; requests < 2; ++requests) {
        auto request = router_.receive();
        ASSERT_TRUE(request);
        if (*request == Bytes{0, 0})
            router_.reply(natPMPAnswer(0, 0, 161, {192, 0, 1, 3}));
        else
            router_.reply(natPMPAnswer(1, 0, 161, {0x9c, 0x40, 0x9c, 0x40, 0, 0, 0, 60}));
    }
    bool changed = false;
    while (!changed) {
        auto event = nextEvent(client);
        const auto* mapping = std::get_if<SessionEvent::Mapping>(&event.value);
        // The renewal's own grant may come first, on the address known then.
        if (!mapping || std::holds_alternative<MappingEvent::Granted>(mapping->event.value)) continue;
        const auto* update = std::get_if<MappingEvent::Changed>(&mapping->event.value);
        ASSERT_NE(update, nullptr) << event;
        EXPECT_EQ(update->grant.externalAddress, moved);
        changed = true;
    }

    // The router goes silent: the deletion is unconfirmed once the limit has passed.
    auto shutdown = runtime::spawn(peer_.executor(), client->shutdown(5s));
    ASSERT_TRUE(router_.receive());
    while (clock.sleeperCount() < 2) std::this_thread::yield();
    clock.advance(5s);
    auto outcomes = testing::awaitOn(peer_.executor(), shutdown.value());
    EXPECT_EQ(outcomes, (PCPRouterClient::Outcomes{{MappingID(1), DeletionOutcome{DeletionOutcome::Unconfirmed{}}}}));
    EXPECT_NO_THROW(testing::awaitOn(peer_.executor(), run.value()));
}

TEST_F(PCPRouterClientTest, AnAnswerOf1100BytesCountsAndOneByteMoreIsDroppedWhole) {
    auto client = makeClient(testing::pcpV2);
    auto run = startRun(client);
    ASSERT_TRUE(router_.receive());
    // Cut to 1100 bytes this would be a refusal naming version 1.
    Bytes oversized = testing::pcpAnswer(1, 0, 1, 0, 100);
    oversized.resize(1101, 0);
    router_.reply(oversized);
    // An optional option of an unknown code (RFC 6887 section 7.3) fills the answer to the limit.
    Bytes largest = testing::pcpAnswer(2, 0, 0, 0, 100, {128, 0, 0x04, 0x30});
    largest.resize(1100, 0);
    router_.reply(largest);
    EXPECT_EQ(nextEvent(client), serverEvent(ServerEvent::Ready{testing::pcpV2, std::nullopt}));
    cancelRun(run);
}

/// A version 2 router's success answer to a MAP request: the mapping as asked
/// for `lifetime`, or its deletion when that is 0.
Bytes pcpMapSuccess(const Bytes& request, std::uint32_t lifetime, std::uint32_t epoch) {
    const auto internalPort = static_cast<std::uint16_t>(request[40] << 8 | request[41]);
    return testing::pcpAnswer(2, 1, 0, lifetime, epoch, testing::pcpMapData(request, lifetime == 0 ? 0 : internalPort));
}

/// Shutdowns of a client on a virtual clock, so that nothing is sent again
/// unless the test moves time on.
class PCPRouterClientShutdownTest : public PCPRouterClientTest {
protected:
    /// Runs the client with `count` UDP mappings from port 40000 up, each
    /// granted as asked by a version 2 router.
    runtime::Task<void> runWithGrantedMappings(const std::shared_ptr<PCPRouterClient>& client, int count) {
        auto run = startRun(client);
        auto announce = router_.receive();
        if (!announce) throw std::runtime_error("no announce came");
        router_.reply(testing::pcpAnswer(2, 0, 0, 0, 100));
        EXPECT_EQ(nextEvent(client), serverEvent(ServerEvent::Ready{testing::pcpV2, std::nullopt}));
        for (int index = 0; index < count; ++index) {
            const auto port = static_cast<std::uint16_t>(40000 + 2 * index);
            await(client->add(DesiredMapping(MappingID(index + 1), TransportProtocol::udp, port, port, 7200,
                                             PCPNonce::random(), false)));
            auto map = router_.receive();
            if (!map) throw std::runtime_error("no mapping request came");
            router_.reply(pcpMapSuccess(*map, 7200, 100));
            auto granted = nextEvent(client);
            const auto* mapping = std::get_if<SessionEvent::Mapping>(&granted.value);
            EXPECT_TRUE(mapping && std::holds_alternative<MappingEvent::Granted>(mapping->event.value)) << granted;
        }
        return run;
    }
    /// A shutdown's outcomes with every mapping in `ids` alike.
    static PCPRouterClient::Outcomes all(std::initializer_list<int> ids, DeletionOutcome::Value outcome) {
        PCPRouterClient::Outcomes outcomes;
        for (int id : ids) outcomes.emplace(MappingID(id), DeletionOutcome{outcome});
        return outcomes;
    }

    runtime::VirtualClock clock_;
};

/// How the caller of a shutdown is cancelled.
struct CancelledCaller {
    const char* label;
    /// Before it asks, as code cleaning up after its own cancellation does,
    /// with Asio's throwing on cancellation turned off; else while it waits.
    bool beforeAsking;

    friend void PrintTo(const CancelledCaller& caller, std::ostream* out) { *out << caller.label; }
};

class PCPRouterClientCancelledCallerTest : public PCPRouterClientShutdownTest,
                                           public ::testing::WithParamInterface<CancelledCaller> {};

TEST_P(PCPRouterClientCancelledCallerTest, StillReceivesEveryMappingsOutcome) {
    auto client = makeClient(testing::pcpV2, true, clock_.clock());
    auto run = runWithGrantedMappings(client, 2);
    runtime::Task<PCPRouterClient::Outcomes> caller;
    if (GetParam().beforeAsking) {
        caller = runtime::spawn(peer_.executor(), [client]() -> asio::awaitable<PCPRouterClient::Outcomes> {
            auto token = co_await runtime::currentCancellation();
            token.cancel();
            co_await asio::this_coro::throw_if_cancelled(false);
            auto shutdown = client->shutdown(5s);
            co_return co_await std::move(shutdown);
        });
    } else {
        caller = runtime::spawn(peer_.executor(), client->shutdown(5s));
    }
    // Both deletions go out; the caller is cancelled before either is answered.
    auto first = router_.receive();
    ASSERT_TRUE(first);
    caller.cancel();
    router_.reply(pcpMapSuccess(*first, 0, 101));
    auto second = router_.receive();
    ASSERT_TRUE(second);
    router_.reply(pcpMapSuccess(*second, 0, 101));
    EXPECT_EQ(testing::awaitOn(peer_.executor(), caller.value()), all({1, 2}, DeletionOutcome::Confirmed{}));
    EXPECT_NO_THROW(testing::awaitOn(peer_.executor(), run.value()));
}

INSTANTIATE_TEST_SUITE_P(Callers, PCPRouterClientCancelledCallerTest,
                         ::testing::Values(CancelledCaller{"WhileWaiting", false},
                                           CancelledCaller{"BeforeAsking", true}),
                         [](const auto& info) { return std::string(info.param.label); });

/// Two shutdowns asked one after the other, with different limits: the
/// first one's limit counts, and both callers get its outcomes.
struct ConcurrentShutdowns {
    const char* label;
    runtime::Clock::duration firstWithin;
    runtime::Clock::duration secondWithin;
    /// Whether the router answers once a second has passed (the shorter limit).
    bool routerAnswers;
    DeletionOutcome::Value outcome;

    friend void PrintTo(const ConcurrentShutdowns& shutdowns, std::ostream* out) { *out << shutdowns.label; }
};

class PCPRouterClientConcurrentShutdownsTest : public PCPRouterClientShutdownTest,
                                               public ::testing::WithParamInterface<ConcurrentShutdowns> {};

TEST_P(PCPRouterClientConcurrentShutdownsTest, BothGetTheOutcomesOfTheOneShutdown) {
    const ConcurrentShutdowns& row = GetParam();
    auto client = makeClient(testing::pcpV2, true, clock_.clock());
    auto run = runWithGrantedMappings(client, 1);
    auto first = runtime::spawn(peer_.executor(), client->shutdown(row.firstWithin));
    auto deletion = router_.receive();
    ASSERT_TRUE(deletion);
    // The first shutdown's limit is the earliest deadline: the request is sent
    // again only after some 3 s, and the renewal was due much later.
    while (clock_.nextDeadline() != clock_.now() + row.firstWithin) std::this_thread::yield();
    auto second = runtime::spawn(peer_.executor(), client->shutdown(row.secondWithin));
    clock_.advance(1s);
    if (row.routerAnswers) router_.reply(pcpMapSuccess(*deletion, 0, 101));
    auto outcomes = testing::awaitOn(peer_.executor(), first.value());
    EXPECT_EQ(outcomes, all({1}, row.outcome));
    EXPECT_EQ(testing::awaitOn(peer_.executor(), second.value()), outcomes);
    EXPECT_NO_THROW(testing::awaitOn(peer_.executor(), run.value()));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, PCPRouterClientConcurrentShutdownsTest,
    ::testing::Values(ConcurrentShutdowns{"AShorterSecondLimitDoesNotCutTheFirstShort", 2s, 1s, true,
                                          DeletionOutcome::Confirmed{}},
                      ConcurrentShutdowns{"ALongerSecondLimitDoesNotStretchTheFirst", 1s, 2s, false,
                                          DeletionOutcome::Unconfirmed{}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vantely
