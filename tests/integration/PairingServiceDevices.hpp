#pragma once

// The owner's devices as the service stand-in sees them: each with a pairing
// coordinator over a keychain of its own and a transport that can lose the
// reply to one command after the service acted on it, and a wall clock a
// test may pin.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "tests/VantelyAccessClient/Pairing/PairingCoordinatorBench.hpp"
#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely::testing {

/// The wall clock of every device, which a test may pin to a given second.
struct DeviceWallClock {
    std::shared_ptr<std::atomic<std::int64_t>> pinned = std::make_shared<std::atomic<std::int64_t>>(0);

    PairingCoordinator::Now now() const {
        return [pinned = pinned] {
            auto value = pinned->load();
            return value != 0 ? value : runtime::wallSeconds();
        };
    }
};

/// A transport that loses the reply to the next command of one kind, after
/// the service has acted on it.
class LossyTransport {
public:
    explicit LossyTransport(PairingTransport inner) : inner_(std::move(inner)) {}

    void loseNextReplyTo(std::string kind) {
        lost_->withLock([&](auto& value) { value = std::move(kind); });
    }

    PairingTransport transport() const {
        return PairingTransport{[inner = inner_,
                                 lost = lost_](PairingCommand command) -> runtime::asio::awaitable<PairingReply> {
            auto kind = kindOf(command);
            auto sending = inner.send(std::move(command));
            auto reply = co_await std::move(sending);
            bool losing = lost->withLock([&](auto& value) {
                if (value != kind) return false;
                value.reset();
                return true;
            });
            if (losing) throw std::runtime_error("the reply was lost on its way back");
            co_return reply;
        }};
    }

private:
    PairingTransport inner_;
    std::shared_ptr<runtime::LockedState<std::optional<std::string>>> lost_ =
        std::make_shared<runtime::LockedState<std::optional<std::string>>>();
};

/// One device of the owner's, with a keychain of its own, paired through the stand-in.
struct ServiceDevice {
    ServiceDevice(runtime::testing::TestLoop& loop, const URL& origin, const DeviceWallClock& clock,
                  const std::string& name, PairingDevice::Kind kind)
        : loop(loop), store(loop), lossy(PairingTransport::live(origin, true, loop.executor())) {
        auto signer = store.signer(name, kind);
        device = loop.run(signer.identity());
        coordinator = PairingCoordinator::create(
            loop.executor(),
            {signer, store.persistence(), origin, lossy.transport(), true,
             [transport = lossy.transport()](const URL&) { return transport; },
             [told = told](GroupBundle) -> runtime::asio::awaitable<void> {
                 ++*told;
                 co_return;
             },
             clock.now()});
    }

    template <class T>
    T run(runtime::asio::awaitable<T> work) {
        return loop.run(std::move(work));
    }

    runtime::testing::TestLoop& loop;
    RecordedPairingStore store;
    PairingDevice device;
    LossyTransport lossy;
    std::shared_ptr<std::atomic<int>> told = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<PairingCoordinator> coordinator;
};

/// `claimant` joins `owner`'s group through a new invitation; the group it holds then.
inline VerifiedDeviceGroup joinThroughService(ServiceDevice& owner, ServiceDevice& claimant) {
    auto preview = owner.run(owner.coordinator->createInvitation(std::nullopt));
    auto url = owner.run(owner.coordinator->invitationURL(preview.id));
    EXPECT_TRUE(url);
    EXPECT_EQ(claimant.run(claimant.coordinator->acceptIncomingLink(*url)), preview);
    auto pending = claimant.run(claimant.coordinator->claimIncoming());
    EXPECT_EQ(claimant.run(claimant.coordinator->queryClaimantStatus()).status, EnrollmentStatus::waiting);
    auto progress = owner.run(owner.coordinator->ownerStatus());
    EXPECT_EQ(progress.status, EnrollmentStatus::waiting);
    EXPECT_EQ(progress.pending, pending);
    owner.run(owner.coordinator->admit(pending));
    auto approved = claimant.run(claimant.coordinator->queryClaimantStatus());
    EXPECT_EQ(approved.status, EnrollmentStatus::approved);
    if (!approved.group) throw std::runtime_error("no group came with the approval");
    return *approved.group;
}

}  // namespace vantely::testing
