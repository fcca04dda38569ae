#pragma once

#include <functional>
#include <utility>

namespace vantely::keychain {

/// An exclusive hold on one item for a read-modify-write, released when the
/// value goes away. It excludes every other holder of the same item's lock,
/// in this process and in others. Move-only.
class KeychainItemLock {
public:
    explicit KeychainItemLock(std::function<void()> release) : release_(std::move(release)) {}
    ~KeychainItemLock() {
        if (release_) release_();
    }
    KeychainItemLock(KeychainItemLock&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
    KeychainItemLock& operator=(KeychainItemLock&& other) noexcept {
        if (this != &other) {
            if (release_) release_();
            release_ = std::exchange(other.release_, nullptr);
        }
        return *this;
    }
    KeychainItemLock(const KeychainItemLock&) = delete;
    KeychainItemLock& operator=(const KeychainItemLock&) = delete;

private:
    std::function<void()> release_;
};

}  // namespace vantely::keychain
