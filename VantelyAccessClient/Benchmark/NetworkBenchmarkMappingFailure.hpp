#pragma once

#include <exception>

#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkMappingDiagnostics.hpp"

namespace vantely {

/// What a benchmark host reports when opening its TCP mapping lease failed:
/// state `failed` and why (a cancellation; the mapping journal locked by
/// another process, not a journal, or otherwise unusable; anything else
/// `unavailable`), every other field absent.
NetworkBenchmarkMappingDiagnostics mappingDiagnostics(const std::exception_ptr& failure);

}  // namespace vantely
