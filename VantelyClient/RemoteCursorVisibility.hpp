/*
 * Three-way cursor visibility; a fresh RemoteCursorState starts at unknown.
 */
#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

VANTELY_ENUM(RemoteCursorVisibility, unknown, visible, hidden)

}  // namespace vantely
