#pragma once

#include <string>

#include "VantelyLinkMappingProtocol/MappingClientRole.hpp"

namespace vantely {

/// The local service name of `role`'s mapping service: each role has a
/// process of its own, since a process keeps the role (and its journal) of
/// its first client. Its socket is "mapping-<role>.sock" in the runtime folder.
inline std::string mappingServiceName(MappingClientRole role) { return "mapping-" + std::string(caseName(role)); }

}  // namespace vantely
