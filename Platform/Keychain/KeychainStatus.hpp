#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely::keychain {

/// The outcome of one item operation, the vocabulary of a generic-password
/// store: a read misses with `itemNotFound`, an add of an existing item
/// fails with `duplicateItem`; a write that could not be made is
/// `unavailable`, and a read that finds something other than an item this
/// user stored (unreadable, over the caller's bound, wrong type, mode or
/// owner) is `corruptState`.
VANTELY_ENUM(KeychainStatus, success, itemNotFound, duplicateItem, unavailable, corruptState)

}  // namespace vantely::keychain
