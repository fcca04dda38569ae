#include "VantelyLinkMapping/MappingServerSettings.hpp"

#include <utility>

#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"

namespace vantely {

ipc::LocalServerSettings MappingServerSettings::make(std::filesystem::path expectedPeerExecutable,
                                                     std::optional<runtime::Clock::duration> idleExit,
                                                     runtime::Clock clock) {
    ipc::LocalServerSettings settings;
    settings.expectedPeerExecutable = std::move(expectedPeerExecutable);
    settings.maximumRequestBytes = MappingServiceConfiguration::maximumCommandBytes;
    settings.maximumDrainedRequestBytes = maximumDrainedCommandBytes;
    settings.idleExit = idleExit;
    settings.clock = std::move(clock);
    return settings;
}

}  // namespace vantely
