#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Keychain/KeychainItemStore.hpp"

namespace vantely {

/// One item of the device's keychain as the pairing store reads and writes
/// it: at most 1,000,000 bytes each way, and the store's statuses turned into
/// `PairingError` cases. Blocking, like the store under it.
class PairingKeychainItem {
public:
    static constexpr std::size_t maximumLength = 1'000'000;

    PairingKeychainItem(std::shared_ptr<keychain::KeychainItemStore> store, keychain::KeychainItemName name);

    const keychain::KeychainItemName& name() const { return name_; }

    /// The item's data, or nothing when there is no item; `corruptState` for
    /// an item over the bound or one that cannot be read as this user's.
    std::optional<Bytes> read() const;
    /// Adds the item; when it exists already, keeps it (`keepExisting`) or
    /// replaces its data. `capacity` over the bound, before the store is
    /// touched; `unavailable` when the store cannot write, the item as before.
    void write(ByteView data, bool keepExisting) const;
    /// Waits for the item's exclusive lock, held until the value goes away;
    /// `unavailable` when it cannot be taken.
    keychain::KeychainItemLock lock() const;

private:
    std::shared_ptr<keychain::KeychainItemStore> store_;
    keychain::KeychainItemName name_;
};

}  // namespace vantely
