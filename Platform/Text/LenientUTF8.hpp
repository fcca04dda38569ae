#pragma once

#include <string>

#include "Platform/Core/Bytes.hpp"

namespace vantely::text {

/// The UTF-8 text of `bytes`, each maximal ill-formed part replaced by
/// U+FFFD: system values that should be text but may not be.
std::string decodeUTF8Replacing(ByteView bytes);

}  // namespace vantely::text
