// Relay recovery through the service on loopback: two tunnels carry a
// session over the relay alone, each end's relay sockets owned by a
// reattachment. When one end's socket breaks mid-transfer, the service
// restarts the session's carrier epoch, both ends re-attach on that one
// epoch, and the bytes stay exact.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/RelayReattachment.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/integration/AllocatedRelaySession.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::testing {
namespace {

/// The carrier epochs an end's re-attachments reached.
class ReattachedEpochs {
public:
    void add(std::uint64_t epoch) {
        std::lock_guard lock(mutex_);
        epochs_.push_back(epoch);
        added_.notify_all();
    }

    /// The epochs once there is one, or none after a minute. The bytes may
    /// all have crossed before the break reached this end: a window holds
    /// the whole transfer, so its re-attachment can follow their arrival.
    std::vector<std::uint64_t> onceReattached() {
        std::unique_lock lock(mutex_);
        added_.wait_for(lock, std::chrono::minutes(1), [this] { return !epochs_.empty(); });
        return epochs_;
    }

private:
    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::uint64_t> epochs_;
};

runtime::asio::awaitable<TraversalRelayReplacement> recordedReattach(std::shared_ptr<RelayReattachment> reattachment,
                                                                     std::shared_ptr<ReattachedEpochs> record) {
    TraversalRelayReplacement replacement = co_await reattachment->reattach();
    record->add(replacement.epoch);
    co_return replacement;
}

class RelayReattachmentService : public AllocatedRelaySession {
protected:
    /// An end joined on its reattachment's first socket, its tunnel on the relay alone and recovering it,
    /// with the epochs it re-attached at.
    JoinedEnd joinedEnd(const RelayAllocation& allocation, const TestDevice& device, const TestDevice& peer,
                        const std::shared_ptr<ReattachedEpochs>& reattached) {
        TraversalConfiguration configuration = TraversalConfiguration::localTest();
        configuration.recoveryEnabled = true;
        configuration.permitsDatagram = [](ByteView, const TraversalEndpoint&) { return false; };
        auto reconnect = [reattached](std::shared_ptr<RelayReattachment> reattachment) -> RelayReconnect {
            return [reattachment, reattached] { return recordedReattach(reattachment, reattached); };
        };
        return AllocatedRelaySession::joinedEnd(allocation, device, peer, std::move(configuration), reconnect,
                                                [](const PeerCarriagePath&) {});
    }
};

TEST_F(RelayReattachmentService, BothEndsReattachOnOneEpochAfterOneSocketBreaksAndTheBytesStayExact) {
    constexpr std::uint64_t total = 512 << 10;
    ASSERT_EQ(hostAllocation_.carrierVersion, std::optional<std::int64_t>(1));
    auto hostReattached = std::make_shared<ReattachedEpochs>();
    auto controllerReattached = std::make_shared<ReattachedEpochs>();
    auto host = joinedEnd(hostAllocation_, pairing_.owner, pairing_.claimant, hostReattached);
    auto controller = joinedEnd(controllerAllocation_, pairing_.claimant, pairing_.owner, controllerReattached);
    auto [hostStream, controllerStream] = startBoth(host, controller);
    auto executor = traversalExecutor();

    // A socket that goes away without ending the session, a quarter of the way in.
    auto broken = std::make_shared<std::atomic<bool>>(false);
    auto breakOnce = [broken, socket = host.reattachment->initial](std::uint64_t received) {
        if (received >= total / 4 && !broken->exchange(true)) socket->close(websocket_close::goingAway);
    };
    auto receiving = runtime::spawn(executor, receiveDigest(controllerStream, total, breakOnce));
    Bytes sent = awaitOn(executor, sendPattern(hostStream, total, 16 * 1024));
    EXPECT_EQ(awaitOn(executor, receiving.value()), sent);

    EXPECT_TRUE(*broken);
    auto hostEpochs = hostReattached->onceReattached();
    auto controllerEpochs = controllerReattached->onceReattached();
    ASSERT_EQ(hostEpochs.size(), 1u);
    EXPECT_EQ(controllerEpochs, hostEpochs);
    EXPECT_GE(hostEpochs.front(), 1u);

    for (auto* end : {&host, &controller}) {
        end->tunnel->close();
        end->reattachment->close();
    }
}

}  // namespace
}  // namespace vantely::testing
