/*
 * Decides from the argument vector which role the process plays and turns the outcome into an exit
 * status. main first loads the service configuration if the coming role needs it, then tests the
 * switches in a fixed order and hands over to the first match. The helpers reach the outside
 * through the callbacks in LinkEntryRoles. usesServiceSettings and isWorkerRole repeat main's
 * order in lists of their own, so a switch added or moved in main must be changed there too.
 */
#include "VantelyLinkApp/VantelyLinkEntryPoint.hpp"

#include <algorithm>
#include <csignal>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkApp/LinkCommandLine.hpp"
#include "VantelyLinkUI/PersistentAccessPresentation.hpp"

namespace vantely {

namespace {

using Arguments = std::vector<std::string>;

// Gives end() when the name is missing, so a caller must rule that out before stepping past the
// result.
Arguments::const_iterator firstOccurrence(const Arguments& arguments, std::string_view name) {
    return std::find(arguments.begin(), arguments.end(), name);
}

bool contains(const Arguments& arguments, std::string_view name) {
    return firstOccurrence(arguments, name) != arguments.end();
}

// A test of the prefix alone, so an argument that begins like a preview switch counts even if the
// program does not know it.
bool isPreviewSwitch(std::string_view argument) { return argument.starts_with(LinkCommandLine::previewPrefix); }

/// The value of `name` (present in `arguments`): the argument after its first
/// occurrence, unless there is none or it is a switch of the program.
std::optional<std::string> valueOf(const Arguments& arguments, std::string_view name) {
    auto at = firstOccurrence(arguments, name);
    // The order of the tests matters: ++at steps to the argument after the name, and end() is
    // ruled out before *at is read. "--export-diagnostics out.zip" gives out.zip, while
    // "--export-diagnostics --help" gives nothing.
    if (at == arguments.end() || ++at == arguments.end() || LinkCommandLine::isSwitch(*at)) return std::nullopt;
    return *at;
}

/// The problem and the usage on standard error; the usage status.
int usageError(const LinkEntryRoles& roles, std::string_view problem) {
    roles.writeError(LinkCommandLine::usageError(problem));
    return VantelyLinkEntryPoint::usage;
}

int missingArchivePath(const LinkEntryRoles& roles) {
    return usageError(roles, "--export-diagnostics needs the PATH of the archive to write.");
}

/// The document, then its newline in a write of its own.
bool printDocument(const LinkEntryRoles& roles, const std::string& document) {
    // The newline is not tried once the document has failed; true means that both writes
    // succeeded.
    return roles.writeOutput(document) && roles.writeOutput("\n");
}

int networkBenchmark(const Arguments& arguments, const LinkEntryRoles& roles) {
    // Stepping past the switch is valid because main calls this after finding it. "vantely-link
    // --network-benchmark a b" passes on a and b, and a switch at the very end passes on an empty
    // list.
    const auto after = std::next(firstOccurrence(arguments, LinkCommandLine::networkBenchmark));
    // Starts as the default, so a load that throws leaves a usable policy in place.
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
    // diagnosticsExport has already ruled this out, but nativeSharingCheck passes the value on as
    // it finds it.
    if (!path) return missingArchivePath(roles);
    try {
        roles.exportDiagnostics(summary, std::filesystem::path(*path));
    } catch (const std::exception&) {
        return VantelyLinkEntryPoint::failure;
    }
    return VantelyLinkEntryPoint::success;
}

int nativeSharingCheck(const Arguments& arguments, const LinkEntryRoles& roles) {
    roles.attachAppJournal();
    // One summary serves both the printed document and the archive, so the readiness is inspected
    // once and the two agree.
    const auto summary = roles.collectSummary(roles.inspectNativeSharing());
    std::string document;
    try {
        document = summary.printed();
    } catch (const std::exception&) {
        return VantelyLinkEntryPoint::failure;
    }
    if (!printDocument(roles, document)) return VantelyLinkEntryPoint::failure;
    // The document is already on standard output by now, so a missing path still leaves it printed
    // before the usage error and status 64.
    if (contains(arguments, LinkCommandLine::exportDiagnostics)) {
        if (const int status = exportDiagnostics(valueOf(arguments, LinkCommandLine::exportDiagnostics), roles, summary);
            status != VantelyLinkEntryPoint::success)
            return status;
    }
    // Success is reported after the journal has been flushed.
    roles.flushAppJournal();
    return VantelyLinkEntryPoint::success;
}

int diagnosticsExport(const Arguments& arguments, const LinkEntryRoles& roles) {
    const auto path = valueOf(arguments, LinkCommandLine::exportDiagnostics);
    // Without a path no summary is built.
    if (!path) return missingArchivePath(roles);
    // No readiness is passed, because this role does not inspect Screen Sharing.
    const int status = exportDiagnostics(path, roles, roles.collectSummary(std::nullopt));
    if (status != VantelyLinkEntryPoint::success) return status;
    return roles.writeOutput("Vantely Link diagnostics exported.\n") ? VantelyLinkEntryPoint::success
                                                                     : VantelyLinkEntryPoint::failure;
}

int workerSmokeTest(const LinkEntryRoles& roles) {
    std::string document;
    // Both the test and the encoding are inside the try, and printing comes after it, so a failure
    // in either leaves standard output empty.
    try {
        document = coding::canonicalJSON(roles.runWorkerSmokeTest());
    } catch (const std::exception&) {
        return VantelyLinkEntryPoint::failure;
    }
    return printDocument(roles, document) ? VantelyLinkEntryPoint::success : VantelyLinkEntryPoint::failure;
}

// Without this answer a retired switch would fall through to the later rules and could open the
// window.
int retiredCheck(const LinkEntryRoles& roles, std::string_view name) {
    return usageError(roles, std::string(name) + " is retired: the program has no such check any more.");
}

int windowApplication(const Arguments& arguments, const LinkEntryRoles& roles) {
    // A preview of a persistent-access state nobody named would show another one.
    if (contains(arguments, LinkCommandLine::previewWorker)) {
        // A missing name and a name that matches no case are refused alike, before the journal or
        // the window is touched.
        const auto name = valueOf(arguments, LinkCommandLine::previewWorker);
        if (!name || !caseNamed<PersistentAccessPresentation>(*name))
            return usageError(roles, std::string(LinkCommandLine::previewWorker) +
                                         " needs the NAME of a persistent-access state, one of " +
                                         LinkCommandLine::previewWorkerNames() + ".");
    }
    // A preview skips both steps, so a window with made-up states is not recorded as a launch.
    if (std::none_of(arguments.begin(), arguments.end(),
                     [](const auto& argument) { return isPreviewSwitch(argument); })) {
        roles.attachAppJournal();
        roles.recordLaunch();
    }
    return roles.runWindowApplication(arguments);
}

bool isPreview(const Arguments& arguments) {
    return std::any_of(arguments.begin(), arguments.end(), [](const auto& argument) { return isPreviewSwitch(argument); });
}

/// Whether the role the rules below choose asks the service configuration:
/// all but the help and a preview of the window, which shows made-up states.
bool usesServiceSettings(const Arguments& arguments) {
    using Line = LinkCommandLine;
    // Comes before the help, as in main: with both switches present the benchmark runs, and it
    // needs the configuration.
    if (contains(arguments, Line::networkBenchmark)) return true;
    if (contains(arguments, Line::help)) return false;
    // These switches outrank a preview switch, just as in main: the worker's switch beside a
    // preview switch still starts the worker, so the configuration is needed.
    for (const auto role : {Line::nativeSharingCheck, Line::exportDiagnostics, Line::serviceCheck, Line::mappingCheck,
                            Line::smokeTest, Line::worker})
        if (contains(arguments, role)) return true;
    // What remains is the window application, which needs the configuration unless it is a
    // preview.
    return !isPreview(arguments);
}

/// True for the worker's role (rule 7 of the dispatch below).
bool isWorkerRole(const Arguments& arguments) {
    using Line = LinkCommandLine;
    // The switches main tests before the worker's. If one of them is present, main chooses that
    // role, and a failure must not go to the worker's journal.
    for (const auto earlier : {Line::networkBenchmark, Line::help, Line::nativeSharingCheck, Line::exportDiagnostics,
                               Line::serviceCheck, Line::mappingCheck, Line::smokeTest})
        if (contains(arguments, earlier)) return false;
    return contains(arguments, Line::worker);
}

/// Nothing when the configuration can be used, else the status the process ends with.
std::optional<int> serviceSettingsFailure(const Arguments& arguments, const LinkEntryRoles& roles) {
    if (!usesServiceSettings(arguments)) return std::nullopt;
    try {
        // Just a ServiceSettingsFailure becomes a status; another exception leaves this function
        // and main.
        roles.loadServiceSettings();
        return std::nullopt;
    } catch (const settings::ServiceSettingsFailure& failure) {
        roles.writeError("vantely-link: " + std::string(failure.what()) + "\n");
        // The message is written first, so it is out even if journalling throws. The current
        // exception has to be taken here, while the handler is still running.
        if (isWorkerRole(arguments)) roles.journalWorkerStartFailure(std::current_exception());
        return VantelyLinkEntryPoint::configuration;
    }
}

}  // namespace

int VantelyLinkEntryPoint::main(const std::vector<std::string>& arguments, const LinkEntryRoles& roles) {
    // Set before anything is written. A write to a closed pipe then fails with EPIPE, which the
    // output role can report as false, instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (const auto status = serviceSettingsFailure(arguments, roles)) return *status;
    using Line = LinkCommandLine;
    // Tested ahead of the help because what follows this switch belongs to the benchmark command:
    // "--network-benchmark --help" hands --help to that command.
    if (contains(arguments, Line::networkBenchmark)) return networkBenchmark(arguments, roles);
    if (contains(arguments, Line::help))
        return roles.writeOutput(Line::helpText()) ? success : failure;
    if (contains(arguments, Line::nativeSharingCheck)) return nativeSharingCheck(arguments, roles);
    if (contains(arguments, Line::exportDiagnostics)) return diagnosticsExport(arguments, roles);
    for (const auto retired : {Line::serviceCheck, Line::mappingCheck})
        if (contains(arguments, retired)) return retiredCheck(roles, retired);
    if (contains(arguments, Line::smokeTest)) return workerSmokeTest(roles);
    if (contains(arguments, Line::worker)) return roles.runWorker();
    return windowApplication(arguments, roles);
}

}  // namespace vantely
