#include "VantelyLinkApp/VantelyLinkEntryPoint.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "Platform/Coding/Codec.hpp"

namespace vantely {

namespace {

constexpr std::string_view networkBenchmarkSwitch = "--network-benchmark";
constexpr std::string_view nativeSharingCheckSwitch = "--native-sharing-check";
constexpr std::string_view exportDiagnosticsSwitch = "--export-diagnostics";
constexpr std::string_view serviceCheckSwitch = "--after-login-service-check";
constexpr std::string_view mappingCheckSwitch = "--mapping-service-check";
constexpr std::string_view smokeTestSwitch = "--after-login-worker-smoke-test";
constexpr std::string_view workerSwitch = "--after-login-worker";
constexpr std::string_view previewPrefix = "--preview";

constexpr std::array<std::string_view, 7> roleSwitches{networkBenchmarkSwitch,
                                                       nativeSharingCheckSwitch,
                                                       exportDiagnosticsSwitch,
                                                       serviceCheckSwitch,
                                                       mappingCheckSwitch,
                                                       smokeTestSwitch,
                                                       workerSwitch};

using Arguments = std::vector<std::string>;

Arguments::const_iterator firstOccurrence(const Arguments& arguments, std::string_view name) {
    return std::find(arguments.begin(), arguments.end(), name);
}

bool contains(const Arguments& arguments, std::string_view name) {
    return firstOccurrence(arguments, name) != arguments.end();
}

bool isPreviewSwitch(std::string_view argument) { return argument.starts_with(previewPrefix); }

bool isProgramSwitch(std::string_view argument) {
    return isPreviewSwitch(argument) ||
           std::find(roleSwitches.begin(), roleSwitches.end(), argument) != roleSwitches.end();
}

/// The value of `name` (present in `arguments`): the argument after its first
/// occurrence, unless there is none or it is a switch of the program.
std::optional<std::string> valueOf(const Arguments& arguments, std::string_view name) {
    auto at = firstOccurrence(arguments, name);
    if (at == arguments.end() || ++at == arguments.end() || isProgramSwitch(*at)) return std::nullopt;
    return *at;
}

/// The document, then its newline in a write of its own.
bool printDocument(const LinkEntryRoles& roles, const std::string& document) {
    return roles.writeOutput(document) && roles.writeOutput("\n");
}

int networkBenchmark(const Arguments& arguments, const LinkEntryRoles& roles) {
    const auto after = std::next(firstOccurrence(arguments, networkBenchmarkSwitch));
    auto policy = TransportTestPolicy::defaultPolicy();
    try {
        policy = roles.loadTransportTestPolicy();
    } catch (const std::exception&) {
        // An unreadable setting must not keep the user from testing the network.
    }
    return roles.runNetworkBenchmark(Arguments(after, arguments.end()), policy);
}

/// Writes the archive to `path`, the value of "--export-diagnostics"; the status.
int exportDiagnostics(const std::optional<std::string>& path, const LinkEntryRoles& roles,
                      const LinkDiagnosticSummary& summary) {
    if (!path) return VantelyLinkEntryPoint::usage;
    try {
        roles.exportDiagnostics(summary, std::filesystem::path(*path));
    } catch (const std::exception&) {
        return VantelyLinkEntryPoint::failure;
    }
    return VantelyLinkEntryPoint::success;
}

int nativeSharingCheck(const Arguments& arguments, const LinkEntryRoles& roles) {
    roles.attachAppJournal();
    const auto summary = roles.collectSummary(roles.inspectNativeSharing());
    std::string document;
    try {
        document = summary.printed();
    } catch (const std::exception&) {
        return VantelyLinkEntryPoint::failure;
    }
    if (!printDocument(roles, document)) return VantelyLinkEntryPoint::failure;
    if (contains(arguments, exportDiagnosticsSwitch)) {
        if (const int status = exportDiagnostics(valueOf(arguments, exportDiagnosticsSwitch), roles, summary);
            status != VantelyLinkEntryPoint::success)
            return status;
    }
    roles.flushAppJournal();
    return VantelyLinkEntryPoint::success;
}

int diagnosticsExport(const Arguments& arguments, const LinkEntryRoles& roles) {
    const auto path = valueOf(arguments, exportDiagnosticsSwitch);
    // Without a path no summary is built.
    if (!path) return VantelyLinkEntryPoint::usage;
    const int status = exportDiagnostics(path, roles, roles.collectSummary(std::nullopt));
    if (status != VantelyLinkEntryPoint::success) return status;
    return roles.writeOutput("Vantely Link diagnostics exported.\n") ? VantelyLinkEntryPoint::success
                                                                     : VantelyLinkEntryPoint::failure;
}

int workerSmokeTest(const LinkEntryRoles& roles) {
    std::string document;
    try {
        document = coding::canonicalJSON(roles.runWorkerSmokeTest());
    } catch (const std::exception&) {
        return VantelyLinkEntryPoint::failure;
    }
    return printDocument(roles, document) ? VantelyLinkEntryPoint::success : VantelyLinkEntryPoint::failure;
}

int windowApplication(const Arguments& arguments, const LinkEntryRoles& roles) {
    if (std::none_of(arguments.begin(), arguments.end(),
                     [](const auto& argument) { return isPreviewSwitch(argument); })) {
        roles.attachAppJournal();
        roles.recordLaunch();
    }
    return roles.runWindowApplication(arguments);
}

}  // namespace

int VantelyLinkEntryPoint::main(const std::vector<std::string>& arguments, const LinkEntryRoles& roles) {
    std::signal(SIGPIPE, SIG_IGN);
    if (contains(arguments, networkBenchmarkSwitch)) return networkBenchmark(arguments, roles);
    if (contains(arguments, nativeSharingCheckSwitch)) return nativeSharingCheck(arguments, roles);
    if (contains(arguments, exportDiagnosticsSwitch)) return diagnosticsExport(arguments, roles);
    if (contains(arguments, serviceCheckSwitch) || contains(arguments, mappingCheckSwitch)) return usage;
    if (contains(arguments, smokeTestSwitch)) return workerSmokeTest(roles);
    if (contains(arguments, workerSwitch)) return roles.runWorker();
    return windowApplication(arguments, roles);
}

}  // namespace vantely
