/*
 * Keeps items and their locks in two maps guarded by one mutex. That mutex is held only for the
 * map work, while each item has a mutex of its own for callers that need a longer hold.
 */
#include "Platform/Keychain/InMemoryKeychainItemStore.hpp"

namespace vantely::keychain {

KeychainRead InMemoryKeychainItemStore::read(const KeychainItemName& item, std::size_t maximumLength) {
    std::lock_guard lock(mutex_);
    auto found = items_.find(item);
    if (found == items_.end()) return {KeychainStatus::itemNotFound, {}};
    if (found->second.size() > maximumLength) return {KeychainStatus::corruptState, {}};
    return {KeychainStatus::success, found->second};
}

KeychainStatus InMemoryKeychainItemStore::add(const KeychainItemName& item, ByteView data) {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry untouched, so a duplicate add cannot alter the stored
    // data.
    bool added = items_.try_emplace(item, data.begin(), data.end()).second;
    return added ? KeychainStatus::success : KeychainStatus::duplicateItem;
}

KeychainStatus InMemoryKeychainItemStore::update(const KeychainItemName& item, ByteView data) {
    std::lock_guard lock(mutex_);
    items_.insert_or_assign(item, Bytes(data.begin(), data.end()));
    return KeychainStatus::success;
}

std::optional<KeychainItemLock> InMemoryKeychainItemStore::lockItem(const KeychainItemName& item) {
    std::shared_ptr<std::mutex> itemMutex;
    {
        std::lock_guard lock(mutex_);
        auto& slot = locks_[item];
        if (!slot) slot = std::make_shared<std::mutex>();
        itemMutex = slot;
    }
    // Waiting happens after mutex_ is released; otherwise the lock's holder could not read or
    // update the item and would never finish.
    itemMutex->lock();
    return KeychainItemLock([itemMutex] { itemMutex->unlock(); });
}

}  // namespace vantely::keychain
