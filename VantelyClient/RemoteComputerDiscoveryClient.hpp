#pragma once

#include <functional>

#include "Platform/Runtime/AsyncStream.hpp"
#include "VantelyClient/RemoteDiscoverySnapshot.hpp"

namespace vantely {

/// The browser a viewer is given: a real one, or a scripted one for
/// previews. This system browses for no computers itself, so it provides
/// none; what `browse` looks for, when it resolves and when it truncates is
/// the browser's own choice.
struct RemoteComputerDiscoveryClient {
    /// Starts a browse and returns its snapshots; callable from any thread.
    std::function<runtime::AsyncStream<RemoteDiscoverySnapshot>()> browse;
};

}  // namespace vantely
