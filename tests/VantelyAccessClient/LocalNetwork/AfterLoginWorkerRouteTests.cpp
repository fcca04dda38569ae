// The after-login worker over the real gateway and the paired local-network
// host on loopback: an enabled intent brings the host's listener up, the
// iPad's session reaches the Screen Sharing server through it, and the
// worker keeps the listener's policy in step with the gateway's checks.
// The worker has a virtual clock of its own, so the test knows its only
// sleepers: the intent watcher and the policy loop.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorker.hpp"
#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"
#include "tests/VantelyAccessClient/Gateway/AfterLoginWorkerTesting.hpp"
#include "tests/VantelyAccessClient/Gateway/HostGatewayTesting.hpp"
#include "tests/VantelyAccessClient/LocalNetwork/PairedLANLoopback.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using runtime::testing::waitUntil;
using Phase = AfterLoginWorkerSnapshot::Phase;

class AfterLoginWorkerRoute : public testing::HostGatewayTest {
protected:
    VirtualHostAccessClock workerClocks{1'700'000'000.0};
    std::shared_ptr<testing::MemoryIntentStore> intents =
        std::make_shared<testing::MemoryIntentStore>(AfterLoginIntent::at(1, true));
    std::mutex mutex;
    std::vector<std::shared_ptr<PairedLANHost>> hosts;
    std::shared_ptr<std::atomic<int>> refreshes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> stops = std::make_shared<std::atomic<int>>(0);
    /// Holds each listener's start until the test lets it go.
    runtime::AsyncStream<bool> startGate;
    std::shared_ptr<AfterLoginWorker> worker;

    void SetUp() override {
        HostGatewayTest::SetUp();
        worker = AfterLoginWorker::create(gateway, networking(), intents->closures(intents), workerClocks.clock(),
                                          loop.executor());
    }

    void TearDown() override {
        if (worker) run(worker->stop());
        worker.reset();
        waitUntil([&] { return *stops == preparedCount(); }, "the last activation's teardown");
        HostGatewayTest::TearDown();
    }

    /// Each activation's listener: a new paired host, whose start waits for
    /// the gate and whose policy refreshes are counted.
    AfterLoginNetworking networking() {
        return {true, [this] {
                    auto host = std::make_shared<PairedLANHost>(testing::loopbackPairedHost(
                        group.administrator,
                        [this]() -> awaitable<VerifiedDeviceGroup> { co_return group.bundle.verify(); },
                        clocks.clock()));
                    {
                        std::lock_guard lock(mutex);
                        hosts.push_back(host);
                    }
                    PreparedAfterLoginListener listener = host->preparedListener();
                    listener.start = [start = listener.start, gate = startGate]() -> awaitable<void> {
                        auto opening = gate.next();
                        co_await std::move(opening);
                        auto starting = start();
                        co_await std::move(starting);
                    };
                    listener.refreshPolicy = [refresh = listener.refreshPolicy, refreshes = refreshes]() -> awaitable<void> {
                        ++*refreshes;
                        auto refreshing = refresh();
                        co_await std::move(refreshing);
                    };
                    return testing::countingStops(std::move(listener), stops);
                }};
    }

    int preparedCount() {
        std::lock_guard lock(mutex);
        return int(hosts.size());
    }

    Phase phase() const { return worker->snapshot().phase; }

    /// Available, with its listener started.
    void startAvailable() {
        run(worker->start());
        startGate.yield(true);
        waitUntil([&] { return phase() == Phase::available; }, "the worker available");
    }

    /// One round of the policy loop: once it and the watcher sleep, a second passes.
    void policyLoopRound() {
        waitUntil([&] { return workerClocks.continuous().sleeperCount() == 2; }, "the worker's loops asleep");
        workerClocks.advance(GatewayTimings::policyLoopInterval);
    }

    PairedLANConnectionClient client() {
        std::lock_guard lock(mutex);
        return testing::loopbackPairedClient(controller, group.bundle, {"127.0.0.1", *hosts.back()->boundPort()},
                                             clocks.clock());
    }
};

TEST_F(AfterLoginWorkerRoute, AnEnabledIntentBringsTheHostUpAndTheIPadsSessionReachesTheServer) {
    run(worker->start());
    EXPECT_EQ(phase(), Phase::starting);
    startGate.yield(true);
    waitUntil([&] { return phase() == Phase::available; }, "the worker available");

    auto server = readyServerWithBanner();
    GatewayByteStream stream = run(client().connect(group.groupID(), group.hostID));
    EXPECT_EQ(run(stream.receiveExactly(banner.size())), bytesOf(banner));
    run(stream.sendChunk(bytesOf("client init"), GatewayWritePermit::unrestricted()));
    EXPECT_EQ(run(testing::gatewayStreamOver(server).receiveExactly(11)), bytesOf("client init"));

    // The connection's handshake checked the policy once: the listener follows.
    policyLoopRound();
    waitUntil([&] { return worker->snapshot().completedPolicyChecks == 1; }, "one policy check published");
    EXPECT_EQ(*refreshes, 1);
    stream.close();
}

TEST_F(AfterLoginWorkerRoute, ANewPolicyRefreshesTheListenerOnce) {
    startAvailable();
    run(worker->policyChanged(group.bundle));
    policyLoopRound();
    waitUntil([&] { return *refreshes == 1; }, "the listener's refresh");
    // Nothing further is asked of it while no check is added.
    policyLoopRound();
    policyLoopRound();
    EXPECT_EQ(*refreshes, 1);
    EXPECT_EQ(worker->snapshot().completedPolicyChecks, 0u);
    EXPECT_EQ(phase(), Phase::available);
}

}  // namespace
}  // namespace vantely
