#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Runtime/CancellationToken.hpp"

// The names inside one directory of a tree being walked, read completely
// before any child is visited so one descriptor per level stays open.
// Internal to the transfer items.

namespace vantely::transfer_tree {

/// The names in the directory open as `directory` (not "." and ".."), in
/// ascending code-point order of their NFC forms. Reads through a duplicate
/// of the descriptor and leaves the original as it was. Fails with
/// `Failure<RemoteFileTransferError>`: tooLarge as soon as the directory
/// holds more than `remainingItems` names (before reading on), invalidPath
/// for a name that is not UTF-8, cancelled when `task` is, storageFailure
/// when the directory cannot be read.
std::vector<std::string> listNames(int directory, std::int64_t remainingItems, const runtime::CancellationToken& task);

}  // namespace vantely::transfer_tree
