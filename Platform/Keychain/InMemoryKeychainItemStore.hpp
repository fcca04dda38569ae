#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "Platform/Keychain/KeychainItemStore.hpp"

namespace vantely::keychain {

/// The store's behaviour without files, for tests: the same statuses, the
/// read bound, and item locks that exclude each other within the process.
class InMemoryKeychainItemStore : public KeychainItemStore {
public:
    KeychainRead read(const KeychainItemName& item, std::size_t maximumLength) override;
    KeychainStatus add(const KeychainItemName& item, ByteView data) override;
    KeychainStatus update(const KeychainItemName& item, ByteView data) override;
    std::optional<KeychainItemLock> lockItem(const KeychainItemName& item) override;

private:
    std::mutex mutex_;
    std::map<KeychainItemName, Bytes> items_;
    std::map<KeychainItemName, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace vantely::keychain
