#pragma once

#include <optional>
#include <string_view>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// What kind of machine a remote computer is, for its icon. The last eleven
/// cases, from `imacClassic` on, are Mac models with artwork of their own.
/// Stored as its raw string ("mac-mini"), which differs from the case name.
VANTELY_ENUM(RemoteDeviceKind, computer, laptop, tablet, phone, server, pcTower, singleBoard, virtualMachine,
             imacClassic, imac, macMini, macMiniCompact, macStudio, macProFront, macProCylinder, macBookAir, macBookNeo,
             macBookProClassic, macBookPro)

/// The stored text of a kind, e.g. "macbook-air" for `macBookAir`.
std::string_view rawValue(RemoteDeviceKind kind);

/// The kind whose raw string is exactly `rawValue`, or nothing. (A stored
/// profile reads an unknown kind as `computer` instead.)
std::optional<RemoteDeviceKind> remoteDeviceKind(std::string_view rawValue);

}  // namespace vantely
