#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The submit key an input field offers to the input method: "go" or "done".
/// Submitting does the same for both.
VANTELY_ENUM(VantelyInputAction, go, done)

}  // namespace vantely
