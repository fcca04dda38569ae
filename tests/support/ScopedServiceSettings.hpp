#pragma once

#include <string>
#include <utility>

#include "Platform/Settings/ProcessServiceSettings.hpp"

namespace vantely::testing {

/// The process's service settings for one test: every role asks these until
/// the scope ends, when the configuration is read again on the next question.
class ScopedServiceSettings {
public:
    explicit ScopedServiceSettings(settings::ServiceSettings chosen) {
        settings::replaceProcessServiceSettings(std::move(chosen));
    }
    ~ScopedServiceSettings() { settings::replaceProcessServiceSettings(std::nullopt); }
    ScopedServiceSettings(const ScopedServiceSettings&) = delete;
    ScopedServiceSettings& operator=(const ScopedServiceSettings&) = delete;

    /// The built-in settings but for the service host.
    static settings::ServiceSettings withHost(std::string host) {
        settings::ServiceSettings chosen;
        chosen.serviceHost = std::move(host);
        return chosen;
    }
};

}  // namespace vantely::testing
