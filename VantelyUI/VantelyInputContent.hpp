#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// What an input field holds. Only `password` changes the field: its typed
/// characters are masked. The others are ordinary single-line entry, with no
/// completion or correction setting of their own.
VANTELY_ENUM(VantelyInputContent, text, address, username, password)

}  // namespace vantely
