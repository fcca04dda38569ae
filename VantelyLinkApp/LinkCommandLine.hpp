#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vantely {

/// The program's switches, as the entry reads them and as "--help" and a
/// usage error show them: one table, so what the program accepts and what
/// it says it accepts never part.
struct LinkCommandLine {
    static constexpr std::string_view networkBenchmark = "--network-benchmark";
    static constexpr std::string_view nativeSharingCheck = "--native-sharing-check";
    static constexpr std::string_view exportDiagnostics = "--export-diagnostics";
    static constexpr std::string_view serviceCheck = "--after-login-service-check";
    static constexpr std::string_view mappingCheck = "--mapping-service-check";
    static constexpr std::string_view smokeTest = "--after-login-worker-smoke-test";
    static constexpr std::string_view worker = "--after-login-worker";
    static constexpr std::string_view help = "--help";
    static constexpr std::string_view previewPrefix = "--preview";
    static constexpr std::string_view previewWorker = "--preview-worker";

    /// The switches that choose a role, in the order the entry tries them.
    static constexpr std::array<std::string_view, 8> roleSwitches{
        networkBenchmark, help, nativeSharingCheck, exportDiagnostics, serviceCheck, mappingCheck, smokeTest, worker};

    /// Whether `argument` is a switch of the program: a role's, or one that
    /// begins with "--preview".
    static bool isSwitch(std::string_view argument);

    /// What "--help" prints: every role with its switches, the window's
    /// previews with the names "--preview-worker" takes, and the statuses.
    static std::string helpText();

    /// What a usage error writes to standard error: "vantely-link: ", the
    /// problem and a newline, then the roles' usage lines.
    static std::string usageError(std::string_view problem);

    /// The names "--preview-worker" takes, separated by ", ".
    static std::string previewWorkerNames();
};

}  // namespace vantely
