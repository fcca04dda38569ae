#pragma once

#include <filesystem>

#include "Platform/Files/PrivateDirectory.hpp"
#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Keychain/KeychainItemStore.hpp"

namespace vantely::keychain {

/// The items as files of this user: `<root>/<service>/<account>`, folders
/// 0700 and files 0600, both owned by the user; every file is opened without
/// following a symbolic link (the folders as files::openPrivateDirectory
/// opens them). An add writes a temporary file, syncs it and links it to the
/// item's name (an existing name is `duplicateItem`); an update writes and
/// syncs a temporary file, renames it over the item and syncs the folder
/// (files::createFile, files::replaceFile): a process killed at any point
/// leaves the old item or the new one. A save writes its file unnamed where
/// the file system allows, so a kill mostly leaves nothing; the temporary
/// files a killed save did leave (`.<account>.<hex>.tmp`) go at the item's
/// next save or lock. An item's lock is an exclusive `flock` on
/// `.<account>.lock` beside it. A root or service folder that is not a folder
/// of this user closed to others makes reads `corruptState` and writes
/// `unavailable`.
class FileKeychainItemStore final : public KeychainItemStore {
public:
    /// Items under `root`; missing folders are made (0700) on the first write.
    explicit FileKeychainItemStore(files::PrivateDirectory root);
    /// Items in the folder `root`, which the store owns; the folder holding
    /// it is taken as it is.
    explicit FileKeychainItemStore(std::filesystem::path root);

    /// "keychain" in the user's data folder, `$XDG_DATA_HOME/vantely-link/`
    /// (files::userDirectory). Throws std::system_error when the user has
    /// none (no HOME for its default).
    static files::PrivateDirectory defaultRoot(const files::UserEnvironment& environment);

    const files::PrivateDirectory& root() const { return root_; }

    KeychainRead read(const KeychainItemName& item, std::size_t maximumLength) override;
    KeychainStatus add(const KeychainItemName& item, ByteView data) override;
    KeychainStatus update(const KeychainItemName& item, ByteView data) override;
    std::optional<KeychainItemLock> lockItem(const KeychainItemName& item) override;

private:
    files::PrivateDirectory root_;
};

}  // namespace vantely::keychain
