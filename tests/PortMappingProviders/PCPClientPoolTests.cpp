// The client pool's sharing, counting and numbering, the end of a client
// nobody holds, and the fan-out of a client's events per mapping. The clients
// here never send but for that end's: their checked run refuses the
// interface, so they stay idle.

#include <gtest/gtest.h>

#include <functional>

#include "PortMappingProviders/PCPClientPool.hpp"
#include "tests/PortMappingProviders/PCPProviderTesting.hpp"
#include "tests/support/OpenDescriptors.hpp"

namespace vantely {
namespace {

using testing::awaitOn;
using testing::pcpIdleContext;

/// A pool and the thread it runs on, driven from the test's thread. The
/// pool's end ends the clients it still counts, and so their pumps.
class PCPPoolHarness {
public:
    std::optional<PCPClientPool::Acquired> acquire(ProviderContext context) {
        return awaitOn(peer_.executor(), pool_->acquire(std::move(context)));
    }
    std::optional<int> users(const PCPClientPool::Key& key) { return awaitOn(peer_.executor(), pool_->users(key)); }
    void release(const PCPClientPool::Key& key) { awaitOn(peer_.executor(), pool_->release(key)); }
    MappingID nextID() { return awaitOn(peer_.executor(), pool_->nextMappingID()); }
    runtime::asio::any_io_executor executor() { return peer_.executor(); }

private:
    testing::PeerThread peer_;
    std::shared_ptr<PCPClientPool> pool_ = std::make_shared<PCPClientPool>(PCPClientPool::Environment{peer_.executor()},
                                                                           PCPClientPool::liveConfiguration());
};

struct PCPPoolCase {
    const char* label;
    std::function<void(PCPPoolHarness&)> check;
};

class PCPClientPoolCaseTest : public ::testing::TestWithParam<PCPPoolCase> {};

TEST_P(PCPClientPoolCaseTest, Holds) {
    PCPPoolHarness harness;
    GetParam().check(harness);
}

void pcpPoolSameKeyShares(PCPPoolHarness& test) {
    auto first = test.acquire(pcpIdleContext(1));
    auto second = test.acquire(pcpIdleContext(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->first, second->first);
    EXPECT_EQ(first->second, second->second);
    EXPECT_EQ(test.users(first->first), 2);
    // A mapping stream of the shared client, to see the client end.
    auto stream = first->second->events()->registerMapping(MappingID(9));
    test.release(first->first);
    EXPECT_EQ(test.users(first->first), 1);
    test.release(first->first);
    EXPECT_EQ(test.users(first->first), std::nullopt);
    // The last release shut the client down: its events, and so the stream, end.
    EXPECT_EQ(awaitOn(test.executor(), stream.next()), std::nullopt);
    // A release of a key no longer held is ignored.
    test.release(first->first);
    EXPECT_EQ(test.users(first->first), std::nullopt);
}

void pcpPoolNextGenerationGetsItsOwnClient(PCPPoolHarness& test) {
    auto first = test.acquire(pcpIdleContext(1));
    auto second = test.acquire(pcpIdleContext(2));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->first, second->first);
    EXPECT_NE(first->second->client(), second->second->client());
    EXPECT_EQ(test.users(first->first), 1);
    EXPECT_EQ(test.users(second->first), 1);
}

void pcpPoolNoInterfaceCreatesNothing(PCPPoolHarness& test) {
    auto context = testing::pcpLoopbackContext(1, false);
    EXPECT_EQ(test.acquire(context), std::nullopt);
    const PCPClientPool::Key key{context.generation, context.router.address, context.router.interface.name,
                                 context.clientAddress};
    EXPECT_EQ(test.users(key), std::nullopt);
    EXPECT_EQ(test.nextID(), MappingID(1));
}

void pcpPoolIdentifiersCountAcrossSessions(PCPPoolHarness& test) {
    auto first = test.acquire(pcpIdleContext(1));
    EXPECT_EQ(test.nextID(), MappingID(1));
    auto second = test.acquire(pcpIdleContext(2));
    EXPECT_EQ(test.nextID(), MappingID(2));
    test.release(first->first);
    EXPECT_EQ(test.nextID(), MappingID(3));
    ASSERT_TRUE(second);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PCPClientPoolCaseTest,
    ::testing::Values(PCPPoolCase{"SameKeySharesWithTwoUsersAndTheLastReleaseShutsTheClientDown", pcpPoolSameKeyShares},
                      PCPPoolCase{"TheNextGenerationGetsItsOwnClient", pcpPoolNextGenerationGetsItsOwnClient},
                      PCPPoolCase{"NoInterfaceCreatesNothingAndTakesNoIdentifier", pcpPoolNoInterfaceCreatesNothing},
                      PCPPoolCase{"IdentifiersCount123AcrossSessions", pcpPoolIdentifiersCountAcrossSessions}),
    [](const auto& info) { return std::string(info.param.label); });

// A use never given back (a held mapping the coordinator's stop dropped)
// must not keep the client running once nothing holds its session: its
// channel closes, the mapping streams end, and the loop runs dry.
TEST(PCPClientPoolLifetimeTest, ASessionStillCountedEndsItsClientOnceNothingHoldsIt) {
    testing::ScriptedRouter router;
    const std::size_t socketsBefore = testing::openSocketCount();
    testing::PeerThread peer;
    {
        auto pool = std::make_shared<PCPClientPool>(PCPClientPool::Environment{peer.executor()},
                                                    PCPClientPool::liveConfiguration(), router.port());
        auto acquired = awaitOn(peer.executor(), pool->acquire(testing::pcpLoopbackContext()));
        ASSERT_TRUE(acquired);
        // The client runs: its channel is open, its first request out.
        ASSERT_TRUE(router.receive());
        // A reader of one mapping's stream, as a held mapping's watcher is.
        auto stream = acquired->second->events()->registerMapping(MappingID(1));
        runtime::spawn(peer.executor(), [stream]() -> runtime::asio::awaitable<void> {
            for (;;) {
                auto next = stream.next();
                auto event = co_await std::move(next);
                if (!event) co_return;
            }
        });
    }
    EXPECT_TRUE(peer.runsDry()) << "the client outlived its pool and session";
    EXPECT_EQ(testing::openSocketCount(), socketsBefore);
}

// The event router, fed directly.
class PCPEventRouterTest : public ::testing::Test {
protected:
    static SessionEvent mapping(std::uint64_t id, MappingEvent event) {
        return {SessionEvent::Mapping{MappingID(id), std::move(event)}};
    }

    ~PCPEventRouterTest() override { clientEvents_.finish(); }

    testing::PeerThread peer_;
    runtime::AsyncStream<SessionEvent> clientEvents_;
    std::shared_ptr<MappingEventRouter> router_ = MappingEventRouter::make(clientEvents_, peer_.executor());
};

TEST_F(PCPEventRouterTest, ServerEventsAndUnregisteredMappingsAreDroppedAndTheRestArriveInOrder) {
    auto one = router_->registerMapping(MappingID(1));
    auto two = router_->registerMapping(MappingID(2));
    clientEvents_.yield(
        {SessionEvent::Server{ServerEvent{ServerEvent::Ready{WireProtocol::natPMP(), testing::pcpTestExternal}}}});
    clientEvents_.yield(mapping(3, testing::pcpExpired));
    clientEvents_.yield(mapping(1, testing::pcpGranted(40001, 7200)));
    clientEvents_.yield(mapping(2, testing::pcpUnconfirmed));
    clientEvents_.yield(mapping(1, testing::pcpExpired));
    clientEvents_.finish();
    EXPECT_EQ(testing::pcpDrain(peer_.executor(), one),
              (std::vector<MappingEvent>{testing::pcpGranted(40001, 7200), testing::pcpExpired}));
    EXPECT_EQ(testing::pcpDrain(peer_.executor(), two), std::vector<MappingEvent>{testing::pcpUnconfirmed});
}

TEST_F(PCPEventRouterTest, AStreamRegisteredAfterTheEventsEndedEndsAtOnce) {
    auto before = router_->registerMapping(MappingID(1));
    clientEvents_.finish();
    EXPECT_EQ(awaitOn(peer_.executor(), before.next()), std::nullopt);
    auto after = router_->registerMapping(MappingID(2));
    EXPECT_EQ(awaitOn(peer_.executor(), after.next()), std::nullopt);
}

TEST_F(PCPEventRouterTest, AnUnregisteredStreamGetsNothingMore) {
    auto stream = router_->registerMapping(MappingID(1));
    auto taken = router_->unregister(MappingID(1));
    ASSERT_TRUE(taken);
    taken->finish();
    EXPECT_EQ(router_->unregister(MappingID(1)), std::nullopt);
    clientEvents_.yield(mapping(1, testing::pcpExpired));
    EXPECT_EQ(testing::pcpDrain(peer_.executor(), stream), std::vector<MappingEvent>{});
}

}  // namespace
}  // namespace vantely
