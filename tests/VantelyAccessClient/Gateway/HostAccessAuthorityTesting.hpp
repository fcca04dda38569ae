/*
 * Lets a test take one HostAccessAuthority from offer through proof to lease and change its
 * surroundings at any step. SetUp gives the authority callbacks that read the fixture's fields on
 * each call, so a test steers storage, service replies, signing and time by assigning a field,
 * without building the authority again. loadAndRefresh readies the policy; an offer is then signed
 * as a proof, and the proof is traded for a lease, with the channel binding passed at each step.
 * The helpers run each coroutine to its end on the one loop and give back its value or the
 * PairingError it failed with.
 */
#pragma once

// A host-access authority over a real signed group, a scripted pairing
// service and virtual clocks: the host is the group's administrator, the
// controller an iPad member.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Gateway/HostAccessAuthority.hpp"
#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely::testing {

using namespace std::chrono_literals;

class HostAccessAuthorityTest : public ::testing::Test {
protected:
    using Kind = PairingDevice::Kind;

    runtime::testing::TestLoop loop;
    VirtualHostAccessClock clocks{1'700'000'000.0};
    /// Moves the clock's continuous readings back, as a broken clock would.
    std::atomic<std::int64_t> rewindNanoseconds{0};
    GroupBuilder group;
    TestDevice controller = TestDevice::make("Tablet", Kind::iPad);
    const Bytes channel = Bytes(32, 0xA1);

    /// The owner bundle in storage; saves replace it unless `failSaves`.
    std::optional<GroupBundle> stored;
    bool failSaves = false;
    /// The service's reply to a refresh request; by default the current
    /// bundle for `lifetimeSeconds`.
    std::function<PairingReply(const PolicyRefreshRequest&)> service;
    std::uint16_t lifetimeSeconds = 300;
    /// Runs inside the service call and inside every signature.
    std::function<runtime::asio::awaitable<void>()> whileAnswering;
    std::function<runtime::asio::awaitable<void>()> whileSigning;
    std::function<UUID()> uuid = [] { return UUID::random(); };
    std::function<Bytes()> randomBytes = [] { return PairingCrypto::randomBytes(32); };

    std::shared_ptr<HostAccessAuthority> authority;

    // The controller is admitted before the bundle is copied, so storage starts out knowing both
    // members. Replies are built from group.bundle at the time of the request, not from that copy:
    // a change appended later reaches the authority through a refresh while stored still holds the
    // older bundle.
    void SetUp() override {
        group.append(group.administrator, group.admission(controller.device));
        stored = group.bundle;
        service = [this](const PolicyRefreshRequest& request) {
            return PairingReply{PairingReply::Policy{PolicyRefreshResponse{request, group.bundle, lifetimeSeconds}}};
        };
        authority = HostAccessAuthority::create(loop.executor(), dependencies());
    }

    void TearDown() override { authority.reset(); }

    HostAccessAuthority::Dependencies dependencies() {
        auto hostSigner = group.administrator.signer();
        // Holds each signature back until the hook has finished, so a test can act while the
        // authority is waiting for it. The signer is copied into the callback because the local
        // one ends with this function.
        PairingSigner signer{hostSigner.identity, [this, hostSigner](Bytes bytes) -> runtime::asio::awaitable<Bytes> {
                                 if (whileSigning) co_await whileSigning();
                                 co_return co_await hostSigner.signBytes(std::move(bytes));
                             }};
        PairingPersistence storage(
            [this]() -> runtime::asio::awaitable<std::optional<GroupBundle>> { co_return stored; },
            [this](GroupBundle bundle) -> runtime::asio::awaitable<void> {
                // Refuses before the move, so a failed save leaves the earlier bundle in stored.
                require(!failSaves, PairingError::corruptState);
                stored = std::move(bundle);
                co_return;
            },
            []() -> runtime::asio::awaitable<std::vector<GroupBundle>> { co_return std::vector<GroupBundle>{}; },
            [](GroupBundle) -> runtime::asio::awaitable<void> { co_return; });
        PairingTransport transport{[this](PairingCommand command) -> runtime::asio::awaitable<PairingReply> {
            const auto& request = std::get<PairingCommand::RefreshPolicy>(command.value).value;
            // The hook finishes before the reply is built, so whatever it changes in the group or
            // in lifetimeSeconds is already part of the answer.
            if (whileAnswering) co_await whileAnswering();
            co_return service(request.payload);
        }};
        auto clock = clocks.clock();
        // Shifts only the instant; the wall time stays as the virtual clock gave it. With
        // rewindNanoseconds at 5'000'000'000, a reading of 12 s comes out as 7 s.
        clock.read = [this, read = clock.read] {
            auto now = read();
            now.instant -= std::chrono::nanoseconds(rewindNanoseconds.load());
            return now;
        };
        // uuid and randomBytes are wrapped rather than copied, so a generator assigned after SetUp
        // is the one the next call uses.
        return {std::move(signer), std::move(storage), std::move(transport), std::move(clock),
                [this] { return uuid(); }, [this] { return randomBytes(); }};
    }

    template <class T>
    T run(runtime::asio::awaitable<T> work) {
        return loop.run(std::move(work));
    }
    template <class T>
    std::optional<PairingError> failureOf(runtime::asio::awaitable<T> work) {
        return failureCaseOf<PairingError>([&] { loop.run(std::move(work)); });
    }

    /// Loaded and refreshed: fresh for `lifetimeSeconds` from now.
    runtime::ContinuousInstant loadAndRefresh() {
        run(authority->loadGroup());
        return run(authority->refreshPolicy());
    }

    HostAccessOffer offer(const Bytes& binding) {
        return run(authority->issueChallenge(controller.device.id, HostAccessRealm::user, binding));
    }
    HostAccessOffer offer() { return offer(channel); }

    // Signing with a device other than the controller gives a proof that answers the right
    // challenge under the wrong key.
    SignedPairing<HostAccessProof> proofOf(const HostAccessOffer& offer, const TestDevice& signer) const {
        return signer.sign(HostAccessProof{offer.challenge.payload});
    }
    SignedPairing<HostAccessProof> proofOf(const HostAccessOffer& offer) const { return proofOf(offer, controller); }

    /// An admitted session, with the count of its admission's close actions.
    struct Admitted {
        HostSessionLease lease;
        std::shared_ptr<std::atomic<int>> closeActions;
    };
    Admitted admit(const SignedPairing<HostAccessProof>& proof, const Bytes& binding) {
        // Shared with the close action, which may run after this call has returned and the result
        // has been moved.
        auto closes = std::make_shared<std::atomic<int>>(0);
        auto lease = run(authority->verifyProof(proof, binding, [closes] { ++*closes; }));
        return {std::move(lease), std::move(closes)};
    }
    Admitted admitController() { return admit(proofOf(offer()), channel); }

    std::optional<PairingError> proofFailure(const SignedPairing<HostAccessProof>& proof, const Bytes& binding) {
        return failureCaseOf<PairingError>([&] { admit(proof, binding); });
    }
    bool isValid(const HostSessionLease& lease, const Bytes& binding) {
        return run(authority->validate(lease, binding));
    }
};

}  // namespace vantely::testing
