#pragma once

#include <string>
#include <vector>

#include "Platform/Settings/ServiceSettingsFailure.hpp"
#include "VantelyLinkApp/LinkEntryRoles.hpp"

namespace vantely {

/// The one place that decides which role a process of the program plays. It
/// reads the whole argument vector (the executable's path included) once,
/// reads the service configuration unless the process only prints its help
/// or previews the window (one that cannot be used ends every other role at
/// once: one line naming the file or variable on standard error, for the
/// worker an entry in its journal too, and the status 78), then takes the
/// first rule that matches and returns the process's status (the switches
/// are LinkCommandLine's):
///
/// 1. "--network-benchmark": the arguments after its first occurrence go to
///    the benchmark command, under the stored transport test policy (the
///    default one when it cannot be read); the command's status.
/// 2. "--help": the help text printed; 0.
/// 3. "--native-sharing-check": the application's journal attached, the
///    summary with the Screen Sharing readiness printed; with
///    "--export-diagnostics PATH" also the archive written, silently (a
///    usage error without a path, 1 on failure); 0 once the journal has
///    written.
/// 4. "--export-diagnostics PATH": the archive written and
///    "Vantely Link diagnostics exported." printed (a usage error without a
///    path, 1 on failure).
/// 5, 6. "--after-login-service-check", "--mapping-service-check": a usage
///    error, as retired checks.
/// 7. "--after-login-worker-smoke-test": the worker snapshot printed (1 when
///    the test fails).
/// 8. "--after-login-worker": the worker's status.
/// 9. The window application. "--preview-worker" without the name of a
///    persistent-access presentation is a usage error; unless some argument
///    begins with "--preview", the application's journal is attached and
///    the launch recorded first.
///
/// Switches are whole arguments compared exactly. A switch's value is the
/// argument after its first occurrence, unless that is itself one of the
/// program's switches (or begins with "--preview"): then it is missing, so a
/// file is never named after a switch. A printed document is one compact JSON
/// text, then a newline in a write of its own. A usage error writes the
/// problem and the usage to standard error and is status 64; nothing else of
/// the dispatch goes there.
/// Every role ignores SIGPIPE: a closed output or a peer gone mid-write is the
/// writer's error to see, never the process's end.
struct VantelyLinkEntryPoint {
    static constexpr int success = 0;
    static constexpr int failure = 1;
    static constexpr int usage = 64;
    /// The window application has no display to open its window on.
    static constexpr int unavailable = 69;
    /// The service configuration cannot be used.
    static constexpr int configuration = settings::configurationExitStatus;

    static int main(const std::vector<std::string>& arguments, const LinkEntryRoles& roles);

    /// The real roles, but for the window application, which the caller adds.
    static LinkEntryRoles liveRoles();
};

}  // namespace vantely
