/*
 * Wraps one named store item, turning statuses into errors or an empty result. Writing tries to
 * add first and updates only when the item turns out to exist, so no separate existence check is
 * needed.
 */
#include "VantelyAccessClient/Pairing/PairingKeychainItem.hpp"

#include <utility>

#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

using keychain::KeychainStatus;

PairingKeychainItem::PairingKeychainItem(std::shared_ptr<keychain::KeychainItemStore> store,
                                         keychain::KeychainItemName name)
    : store_(std::move(store)), name_(std::move(name)) {}

std::optional<Bytes> PairingKeychainItem::read() const {
    auto found = store_->read(name_, maximumLength);
    // A missing item is a normal first-use state, not an error.
    if (found.status == KeychainStatus::itemNotFound) return std::nullopt;
    require(found.status == KeychainStatus::success, PairingError::corruptState);
    return std::move(found.data);
}

void PairingKeychainItem::write(ByteView data, bool keepExisting) const {
    // Exactly 1,000,000 bytes still pass.
    require(data.size() <= maximumLength, PairingError::capacity);
    auto added = store_->add(name_, data);
    if (added == KeychainStatus::success || (added == KeychainStatus::duplicateItem && keepExisting)) return;
    // Past this line the item exists and is to be replaced; any other status has failed.
    require(added == KeychainStatus::duplicateItem, PairingError::unavailable);
    require(store_->update(name_, data) == KeychainStatus::success, PairingError::unavailable);
}

keychain::KeychainItemLock PairingKeychainItem::lock() const {
    auto held = store_->lockItem(name_);
    require(held.has_value(), PairingError::unavailable);
    return std::move(*held);
}

}  // namespace vantely
