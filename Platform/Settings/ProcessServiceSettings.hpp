#pragma once

#include <optional>

#include "Platform/Settings/ServiceSettings.hpp"

// The one place every role of the program asks which service to use. The
// configuration is read on the first question and kept for the process's
// life; a configuration that cannot be used is kept as its failure.

namespace vantely::settings {

/// The process's settings (ServiceSettingsFile.hpp over this process's
/// environment). Throws ServiceSettingsFailure, on every call, when the
/// configuration cannot be used.
ServiceSettings processServiceSettings();

/// For tests: the settings every later question gets; none reads the
/// configuration again on the next question.
void replaceProcessServiceSettings(std::optional<ServiceSettings> settings);

}  // namespace vantely::settings
