#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// How far the runtime got in releasing what it held for a request.
VANTELY_ENUM(LinkCleanupState, complete, pending, uncertain)

}  // namespace vantely
