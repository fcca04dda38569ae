#pragma once

// Group histories of any length and pairing keychains over a private store,
// for the pairing keychain's tests.

#include <memory>
#include <string>

#include "Platform/Keychain/InMemoryKeychainItemStore.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely::testing {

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

/// Pairing keychains over one in-memory store, on a private loop.
class PairingKeychainHarness {
public:
    std::shared_ptr<keychain::InMemoryKeychainItemStore> store = std::make_shared<keychain::InMemoryKeychainItemStore>();
    runtime::testing::TestLoop loop;

    std::shared_ptr<PairingKeychain> keychain(std::string service = std::string(PairingKeychain::pairingService)) {
        return PairingKeychain::create(std::move(service), store, loop.executor());
    }

    template <class T>
    T await(runtime::asio::awaitable<T> work) {
        return loop.run(std::move(work));
    }

    /// The raw data of one of `service`'s items, or nothing.
    std::optional<Bytes> item(const std::string& service, const std::string& account) {
        auto found = store->read(keychain::KeychainItemName(service, account), PairingKeychainItem::maximumLength);
        if (found.status != keychain::KeychainStatus::success) return std::nullopt;
        return found.data;
    }
};

}  // namespace vantely::testing
