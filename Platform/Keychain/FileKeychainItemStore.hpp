#pragma once

#include <filesystem>

#include "Platform/Keychain/KeychainItemStore.hpp"

namespace vantely::keychain {

/// The items as files of this user: `<root>/<service>/<account>`, folders
/// 0700 and files 0600, both owned by the user; every file is opened without
/// following a symbolic link. An add writes a temporary file, syncs it and
/// links it to the item's name (an existing name is `duplicateItem`); an
/// update writes and syncs a temporary file, renames it over the item and
/// syncs the folder: a process killed at any point leaves the old item or the
/// new one. A save writes its file unnamed where the file system allows, so a
/// kill mostly leaves nothing; the temporary files a killed save did leave
/// (`.<account>.<hex>.tmp`) go at the item's next save or lock. An item's lock
/// is an exclusive `flock` on `.<account>.lock` beside it. A root or service folder that is not a folder of this user closed to
/// others makes reads `corruptState` and writes `unavailable`.
class FileKeychainItemStore final : public KeychainItemStore {
public:
    /// Items under `root`; missing folders are made (0700) on the first write.
    explicit FileKeychainItemStore(std::filesystem::path root);

    /// `$XDG_DATA_HOME/vantely-link/keychain`, with `~/.local/share` when
    /// XDG_DATA_HOME is unset or not absolute; nothing without either.
    static std::optional<std::filesystem::path> defaultRoot();

    const std::filesystem::path& root() const { return root_; }

    KeychainRead read(const KeychainItemName& item, std::size_t maximumLength) override;
    KeychainStatus add(const KeychainItemName& item, ByteView data) override;
    KeychainStatus update(const KeychainItemName& item, ByteView data) override;
    std::optional<KeychainItemLock> lockItem(const KeychainItemName& item) override;

private:
    std::filesystem::path root_;
};

}  // namespace vantely::keychain
