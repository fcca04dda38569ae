#pragma once

// Pairing keychains over a private store, for the pairing keychain's tests.

#include <memory>
#include <string>

#include "Platform/Keychain/InMemoryKeychainItemStore.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely::testing {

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
