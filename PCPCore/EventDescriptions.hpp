#pragma once

#include <iosfwd>

#include "PCPCore/MappingEvent.hpp"
#include "PCPCore/ServerState.hpp"
#include "PCPCore/SessionOutput.hpp"

// Printed forms of the server's states and of the events and statuses a
// router session reports, for logs and test failures: case names in the
// order of their declaration, grants as protocol, address, port and
// lifetime, instants as seconds of the continuous clock. Nothing printed
// carries a nonce.

namespace vantely {

std::ostream& operator<<(std::ostream& out, const ServerState& state);
std::ostream& operator<<(std::ostream& out, const ServerChange& change);
std::ostream& operator<<(std::ostream& out, const MappingGrant& grant);
std::ostream& operator<<(std::ostream& out, const MappingFailure& failure);
std::ostream& operator<<(std::ostream& out, const DeletionOutcome& outcome);
std::ostream& operator<<(std::ostream& out, const MappingEvent& event);
std::ostream& operator<<(std::ostream& out, const MappingStatus& status);
std::ostream& operator<<(std::ostream& out, const ServerEvent& event);
std::ostream& operator<<(std::ostream& out, const SessionEvent& event);

}  // namespace vantely
