// The after-login worker in front of a real VNC server, on the live clock:
// an enabled intent brings up the paired host's listener and the on-demand
// gateway (whose policy comes from the service stand-in), and a viewer
// through the iPad's paired route takes the same picture as from Xvnc
// directly.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "VantelyAccessClient/Gateway/AfterLoginWorker.hpp"
#include "tests/VantelyAccessClient/Gateway/AfterLoginWorkerTesting.hpp"
#include "tests/integration/VNCStandInGatewayTest.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using runtime::testing::waitUntil;

class AfterLoginWorkerVNC : public testing::VNCStandInGatewayTest {
protected:
    std::shared_ptr<testing::MemoryIntentStore> intents =
        std::make_shared<testing::MemoryIntentStore>(AfterLoginIntent::at(1, true));
    std::mutex mutex;
    std::shared_ptr<PairedLANHost> host;
    std::shared_ptr<std::atomic<int>> prepared = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> stopped = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<AfterLoginWorker> worker;

    void SetUp() override {
        VNCStandInGatewayTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        worker = AfterLoginWorker::create(gateway, networking(), intents->closures(intents), HostAccessClock::live(),
                                          loop.executor());
    }

    void TearDown() override {
        if (worker) loop.run(worker->stop());
        worker.reset();
        waitUntil([&] { return *stopped == *prepared; }, "the last activation's teardown");
        VNCStandInGatewayTest::TearDown();
    }

    /// The paired host of each activation, over the group the stand-in admitted.
    AfterLoginNetworking networking() {
        return {true, [this] {
                    auto built = std::make_shared<PairedLANHost>(testing::loopbackPairedHost(
                        pairing.owner, [group = *admitted]() -> awaitable<VerifiedDeviceGroup> { co_return group.verify(); },
                        HostAccessClock::live()));
                    {
                        std::lock_guard lock(mutex);
                        host = built;
                    }
                    ++*prepared;
                    return testing::countingStops(built->preparedListener(), stopped);
                }};
    }

    PairedLANConnectionClient client() {
        std::lock_guard lock(mutex);
        return testing::loopbackPairedClient(pairing.claimant, pairing.group(pairing.claimant),
                                             {"127.0.0.1", *host->boundPort()}, HostAccessClock::live());
    }
};

TEST_F(AfterLoginWorkerVNC, AViewerThroughTheWorkersListenerSeesWhatItSeesDirectly) {
    std::string direct = directPicture();
    ASSERT_FALSE(direct.empty()) << "vncsnapshot (package vncsnapshot) failed against Xvnc itself";

    loop.run(worker->start());
    waitUntil([&] { return worker->snapshot().phase == AfterLoginWorkerSnapshot::Phase::available; },
              "the worker available");
    const auto& genesis = pairing.genesis.payload;
    GatewayByteStream stream = loop.run(client().connect(genesis.groupID, genesis.hostID));
    std::string tunnelled = pictureThrough(stream);
    EXPECT_FALSE(tunnelled.empty());
    EXPECT_TRUE(tunnelled == direct) << "the pictures differ";
}

}  // namespace
}  // namespace vantely
