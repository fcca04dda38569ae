#pragma once

#include <optional>

#include "PortMappingEngine/JournalDate.hpp"
#include "PortMappingEngine/JournalRecord.hpp"

namespace vantely {

/// The latest instant at which the router can still hold the record's side
/// effect: its stored bound when it has one; else, from a grant of L > 0
/// seconds, updatedAt + A + B + 60 s with A and B by ownership (L and L for
/// PCP, NAT-PMP and pinholes; the larger of the requested lifetime and L, twice,
/// for UPnP port mappings; L and L/2 within 30...1800 s for the system
/// service); none without a grant or with a lifetime of 0.
std::optional<JournalDate> computedExpiryBound(const JournalRecord& record);

}  // namespace vantely
