#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VantelyAccessProtocol/TLSChannelBinding.hpp"

// The values that the access client's constructors use when an argument is
// left out, fixed in one place so every constructor agrees.

namespace vantely::defaults {

/// Names of the peer TLS connection's and listener's serial executors.
inline constexpr std::string_view peerTLSConnectionQueueLabel = "app.vantely.peer-tls.io";
inline constexpr std::string_view peerTLSListenerQueueLabel = "app.vantely.peer-tls.listener";

/// Paired sessions on the local network.
inline constexpr std::string_view pairedApplicationProtocol = "vantely-link-user/1";
inline constexpr std::string_view pairedExporterLabel = HostTLSChannelBinding::exporterLabel;

/// Temporary guest sessions.
inline constexpr std::string_view temporaryApplicationProtocol = TemporaryTLSChannelBinding::applicationProtocol;
inline constexpr std::string_view temporaryExporterLabel = TemporaryTLSChannelBinding::exporterLabel;

/// Initial status and stage texts of a benchmark result.
inline constexpr std::string_view benchmarkResultStatus = "failed";
inline constexpr std::string_view benchmarkResultStage = "connecting";

/// The program's version, "major.minor.patch", fixed when it is built.
std::string applicationShortVersion();

/// The build's number in decimal digits, fixed when the program is built (the
/// count of commits in its source checkout unless the build names one);
/// absent when the build has none.
std::optional<std::string> applicationBuildVersion();

/// The operating system's name, release and version as the kernel reports
/// them (uname), e.g. "Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian …".
std::string operatingSystemVersion();

}  // namespace vantely::defaults
