/*
 * Builds the clients the process really uses: live() assembles a new one with its own link on
 * every call, while worker() and app() each keep theirs in a function-local static, so concurrent
 * first callers get the same client.
 */
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingServiceClient.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingXPCLink.hpp"

namespace vantely {

std::shared_ptr<MappingServiceClient> MappingServiceClient::live(MappingClientRole role) {
    return make(Dependencies{.role = role,
                             .policy = MappingPolicy{.systemFallback = false},
                             .link = MappingXPCLink::live(role),
                             .executor = traversalExecutor(),
                             .clock = runtime::Clock::continuous()});
}

std::shared_ptr<MappingServiceClient> MappingServiceClient::worker() {
    // Made once, on first use, and kept for the rest of the process.
    static const auto client = live(MappingClientRole::worker);
    return client;
}

std::shared_ptr<MappingServiceClient> MappingServiceClient::app() {
    // A static of its own, so the two roles never share a client.
    static const auto client = live(MappingClientRole::app);
    return client;
}

}  // namespace vantely
