#pragma once

#include "VantelyLinkMapping/MappingServiceOptions.hpp"

namespace vantely {

/// The whole of the mapping service process for one client role.
struct MappingServiceMain {
    /// Takes the role's instance lock and listens (in a forked process of
    /// its own unless `foreground`; call it before any thread exists), then
    /// serves on the calling thread's event loop until the idle exit.
    /// Returns the process's exit status: 0 after the idle exit or when
    /// another instance already serves the role, 1 when the service cannot
    /// start (an unusable runtime directory, say). SIGTERM and SIGINT end
    /// the process at once with status 0.
    static int run(const MappingServiceOptions& options);
};

}  // namespace vantely
