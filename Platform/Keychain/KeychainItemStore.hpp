#pragma once

#include <cstddef>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Keychain/KeychainItemLock.hpp"
#include "Platform/Keychain/KeychainItemName.hpp"
#include "Platform/Keychain/KeychainStatus.hpp"

namespace vantely::keychain {

/// What a read found: `success` with the item's data, or why not.
struct KeychainRead {
    KeychainStatus status = KeychainStatus::itemNotFound;
    Bytes data;
};

/// A store of generic-password items, each a byte string under a
/// (service, account) name. An item is written whole and never seen half
/// written; there is no delete. Every operation blocks the calling thread for
/// the time of its file work (and `lockItem` until the lock is free), so
/// callers run it where blocking is allowed. Implementations are safe to call
/// from several threads.
class KeychainItemStore {
public:
    virtual ~KeychainItemStore() = default;

    /// The item's data when it has at most `maximumLength` bytes;
    /// `itemNotFound`, or `corruptState` for a longer or unreadable item.
    virtual KeychainRead read(const KeychainItemName& item, std::size_t maximumLength) = 0;
    /// Creates the item with `data`: `success`, `duplicateItem` (the stored
    /// item is left as it is) or `unavailable`.
    virtual KeychainStatus add(const KeychainItemName& item, ByteView data) = 0;
    /// Replaces the data of an item (creating it when absent): `success` or
    /// `unavailable`, in which case the stored item is as before.
    virtual KeychainStatus update(const KeychainItemName& item, ByteView data) = 0;
    /// Waits for and takes the item's exclusive lock; nothing when it cannot
    /// be taken. Reads and writes do not take it themselves: it orders the
    /// read-modify-writes of callers that all take it.
    virtual std::optional<KeychainItemLock> lockItem(const KeychainItemName& item) = 0;
};

}  // namespace vantely::keychain
