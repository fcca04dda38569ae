#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {

/// A device with a real signing key.
struct TestDevice {
    PairingDevice device;
    crypto::P256PrivateKey key;

    static TestDevice make(std::string name, PairingDevice::Kind kind = PairingDevice::Kind::mac) {
        auto key = crypto::P256PrivateKey::generate();
        return {PairingDevice{UUID::random(), std::move(name), kind, key.publicKey().uncompressed()}, key};
    }

    PairingSigner signer() const { return PairingSigner::local(device, key); }

    template <PairingPayload P>
    SignedPairing<P> sign(P payload) const {
        return runToEnd(signer().sign(std::move(payload)));
    }
};

/// Builds a group history one signed change at a time, chaining each change to
/// the bundle before it.
struct GroupBuilder {
    TestDevice administrator = TestDevice::make("Owner's Mac");
    UUID hostID = UUID::random();
    GroupBundle bundle{administrator.sign(GroupGenesis{UUID::random(), administrator.device, hostID, 1'700'000'000}),
                       {}};

    const UUID& groupID() const { return bundle.genesis.payload.groupID; }

    /// A change chained to the bundle as it stands (revision and digest are
    /// derived directly, so long histories build without replaying each step).
    PolicyMutation nextChange(PolicyMutation::Change change) const {
        return PolicyMutation{groupID(), bundle.changes.size() + 1, PairingCrypto::digest(bundle), std::move(change)};
    }

    /// The admission of `device` with the host grant the group rules expect.
    PolicyMutation::Admit admission(const PairingDevice& device) const {
        UUID host = device.kind == PairingDevice::Kind::mac ? device.id : hostID;
        return PolicyMutation::Admit{UUID::random(), UUID::random(), device, host};
    }

    void append(const TestDevice& signer, PolicyMutation::Change change) {
        bundle.changes.push_back(signer.sign(nextChange(std::move(change))));
    }
};

/// A group whose history has `changes` changes: phones admitted and revoked
/// in turn, so the membership stays small however long the history.
inline GroupBuilder groupWithChanges(std::size_t changes) {
    GroupBuilder group;
    std::optional<TestDevice> admitted;
    while (group.bundle.changes.size() < changes) {
        if (admitted) {
            group.append(group.administrator, PolicyMutation::Revoke{admitted->device.id});
            admitted.reset();
        } else {
            admitted = TestDevice::make("Phone", PairingDevice::Kind::iPhone);
            group.append(group.administrator, group.admission(admitted->device));
        }
    }
    return group;
}

/// The bundle as it stood after its first `changes` changes.
inline GroupBundle firstChanges(const GroupBundle& bundle, std::size_t changes) {
    return GroupBundle{bundle.genesis, {bundle.changes.begin(), bundle.changes.begin() + changes}};
}

/// A bundle whose genesis no longer matches its signature.
inline GroupBundle tampered(GroupBundle bundle) {
    bundle.genesis.payload.createdAt += 1;
    return bundle;
}

/// Expects `action` to fail with exactly the pairing error `expected`.
inline void expectPairingError(PairingError expected, const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "expected " << caseName(expected) << ", nothing failed";
    } catch (const PairingFailure& failure) {
        EXPECT_EQ(failure.code(), expected) << "got " << failure.what();
    }
}

}  // namespace vantely::testing
