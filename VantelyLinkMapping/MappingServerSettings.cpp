/*
 * Fills the socket server's settings from the caller's values and the service's fixed limits.
 */
#include "VantelyLinkMapping/MappingServerSettings.hpp"

#include <utility>

#include "VantelyLinkMapping/MappingServiceTimings.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"

namespace vantely {

ipc::LocalServerSettings MappingServerSettings::make(std::filesystem::path expectedPeerExecutable,
                                                     std::optional<runtime::Clock::duration> idleExit,
                                                     runtime::Clock clock) {
    // Fields not assigned below keep what LocalServerSettings gives them.
    ipc::LocalServerSettings settings;
    settings.expectedPeerExecutable = std::move(expectedPeerExecutable);
    settings.maximumRequestBytes = MappingServiceConfiguration::maximumCommandBytes;
    // Only lengths between the two limits get the invalid answer; a maximumCommandBytes of 65536
    // would leave none.
    settings.maximumDrainedRequestBytes = maximumDrainedCommandBytes;
    settings.incompleteRequestDeadline = mapping_service_timings::incompleteCommandDeadline;
    // Passed on as given, nullopt included.
    settings.idleExit = idleExit;
    settings.clock = std::move(clock);
    return settings;
}

}  // namespace vantely
