#pragma once

#include <filesystem>

#include "Platform/Files/OwnedDescriptor.hpp"

// Where stores live. The sweep removes folders by name, so a root another
// user could write to would let them plant names for it: a root is used only
// when it is a folder, reached without a link at its last step, of the
// effective user and closed to the group and to others. Internal to the store.

namespace vantely::transfer_store {

/// The open root, or a closed descriptor when it is missing, a link, not a
/// folder or not private.
files::OwnedDescriptor openPrivateRoot(const std::filesystem::path& root);

/// The process's root, $XDG_CACHE_HOME/vantely-link/transfer (default
/// ~/.cache/...), its missing folders made 0700. Throws std::system_error
/// when it cannot be made or is not private.
std::filesystem::path processRoot();

}  // namespace vantely::transfer_store
