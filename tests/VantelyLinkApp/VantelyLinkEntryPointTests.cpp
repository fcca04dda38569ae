#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "VantelyLinkApp/VantelyLinkEntryPoint.hpp"

// The entry's rule order and value rules over a record of roles that notes
// what was called, in order, and what was written.

namespace vantely {
namespace {

using Calls = std::vector<std::string>;

// The roles capture `this`, so a bench has to stay in place while its roles are in use. The flags
// are set before run().
struct EntryBench {
    Calls calls;
    std::string output;
    std::string errors;
    std::vector<std::string> benchmarkArguments;
    std::optional<TransportTestPolicy> benchmarkPolicy;
    std::optional<std::filesystem::path> exportedTo;
    bool policyUnreadable = false;
    bool exportFails = false;
    bool smokeTestFails = false;
    bool settingsUnusable = false;

    LinkEntryRoles roles() {
        LinkEntryRoles roles;
        // Leaves no mark in `calls`, which is why the expected lists below never mention the
        // settings being loaded.
        roles.loadServiceSettings = [this] {
            if (settingsUnusable)
                throw settings::ServiceSettingsFailure("/home/u/.config/vantely-link/service.json", "is too large");
        };
        roles.journalWorkerStartFailure = [this](std::exception_ptr) { calls.push_back("journalWorker"); };
        roles.loadTransportTestPolicy = [this] {
            calls.push_back("loadPolicy");
            if (policyUnreadable) throw std::runtime_error("unreadable");
            // Differs from the default policy, so a test can tell the stored policy from the
            // fallback.
            return TransportTestPolicy{.directTCP = false, .directUDP = true};
        };
        roles.runNetworkBenchmark = [this](std::vector<std::string> arguments, const TransportTestPolicy& policy) {
            calls.push_back("benchmark");
            benchmarkArguments = std::move(arguments);
            benchmarkPolicy = policy;
            // No other role here yields 2, so this status in a result shows that the benchmark's
            // own status was passed through.
            return 2;
        };
        roles.attachAppJournal = [this] { calls.push_back("attachApp"); };
        roles.inspectNativeSharing = [this] {
            calls.push_back("inspect");
            return NativeSharingReadiness{};
        };
        roles.collectSummary = [this](const std::optional<NativeSharingReadiness>& readiness) {
            // Two names, so that the call list shows whether the inspected readiness reached the
            // summary: it does in the check, and a lone export has none.
            calls.push_back(readiness ? "summaryWithReadiness" : "summary");
            return LinkDiagnosticSummary{};
        };
        roles.exportDiagnostics = [this](const LinkDiagnosticSummary&, const std::filesystem::path& destination) {
            // Noted before the throw, so a failed export still appears in `calls` while
            // `exportedTo` stays empty.
            calls.push_back("export");
            if (exportFails) throw std::runtime_error("cannot write");
            exportedTo = destination;
        };
        roles.flushAppJournal = [this] { calls.push_back("flush"); };
        roles.runWorkerSmokeTest = [this] {
            calls.push_back("smokeTest");
            if (smokeTestFails) throw std::runtime_error("failed");
            return AfterLoginWorkerSnapshot{};
        };
        roles.runWorker = [this] {
            calls.push_back("worker");
            return 0;
        };
        roles.recordLaunch = [this] { calls.push_back("recordLaunch"); };
        roles.runWindowApplication = [this](const std::vector<std::string>&) {
            calls.push_back("window");
            return 0;
        };
        roles.writeOutput = [this](std::string_view bytes) {
            calls.push_back("write");
            output += bytes;
            return true;
        };
        // One mark per call, so a single "error" in a list also means the whole message was
        // written at once.
        roles.writeError = [this](std::string_view bytes) {
            calls.push_back("error");
            errors += bytes;
        };
        return roles;
    }

    // The program path takes the first place, as in a real argument list, so the cases hold just
    // what a user types after it.
    int run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/bin/vantely-link");
        return VantelyLinkEntryPoint::main(arguments, roles());
    }
};

TEST(VantelyLinkEntryPoint, TheFirstMatchingRuleChoosesTheRole) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        Calls calls;
    };
    // Position does not decide, rank does: the benchmark wins even when it comes last, and help
    // beats the check and the worker. The check with a pathless export still prints its summary,
    // then ends with 64 and no flush. Matching minds case and the start of the word: "x--preview"
    // and "--Native-sharing-check" open the window like a start without switches. A preview
    // worker's name must come right after its switch, so "--preview-light" in between is a usage
    // error.
    const Case cases[] = {
        {{"--network-benchmark"}, 2, {"loadPolicy", "benchmark"}},
        {{"--export-diagnostics", "/tmp/a.zip", "--network-benchmark", "run"}, 2, {"loadPolicy", "benchmark"}},
        {{"--native-sharing-check"}, 0, {"attachApp", "inspect", "summaryWithReadiness", "write", "write", "flush"}},
        {{"--export-diagnostics", "/tmp/a.zip", "--native-sharing-check"},
         0,
         {"attachApp", "inspect", "summaryWithReadiness", "write", "write", "export", "flush"}},
        {{"--native-sharing-check", "--export-diagnostics"},
         64,
         {"attachApp", "inspect", "summaryWithReadiness", "write", "write", "error"}},
        {{"--export-diagnostics", "/tmp/a.zip"}, 0, {"summary", "export", "write"}},
        {{"--export-diagnostics"}, 64, {"error"}},
        {{"--after-login-service-check", "--after-login-worker"}, 64, {"error"}},
        {{"--mapping-service-check"}, 64, {"error"}},
        {{"--help"}, 0, {"write"}},
        {{"--after-login-worker", "--native-sharing-check", "--help"}, 0, {"write"}},
        {{"--help", "--network-benchmark"}, 2, {"loadPolicy", "benchmark"}},
        {{"--after-login-worker-smoke-test", "--after-login-worker"}, 0, {"smokeTest", "write", "write"}},
        {{"--after-login-worker"}, 0, {"worker"}},
        {{}, 0, {"attachApp", "recordLaunch", "window"}},
        {{"vantely-benchmark://host/link"}, 0, {"attachApp", "recordLaunch", "window"}},
        {{"--preview"}, 0, {"window"}},
        {{"--preview-worker", "paused"}, 0, {"window"}},
        {{"--preview-worker"}, 64, {"error"}},
        {{"--preview-worker", "Paused"}, 64, {"error"}},
        {{"--preview-worker", "--preview-light", "paused"}, 64, {"error"}},
        {{"--previewing-anything"}, 0, {"window"}},
        {{"x--preview"}, 0, {"attachApp", "recordLaunch", "window"}},
        {{"--Native-sharing-check"}, 0, {"attachApp", "recordLaunch", "window"}},
    };
    for (const auto& item : cases) {
        // A new bench for each row, or the calls of earlier rows would be compared too.
        EntryBench bench;
        EXPECT_EQ(bench.run(item.arguments), item.status) << ::testing::PrintToString(item.arguments);
        EXPECT_EQ(bench.calls, item.calls) << ::testing::PrintToString(item.arguments);
    }
}

TEST(VantelyLinkEntryPoint, AnUnusableConfigurationEndsEveryRoleButThePreviewsWithOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        Calls calls;
    };
    // Status 78 comes with one error and no role started. The worker alone also journals its
    // failure, after the message. The previews run as usual, which shows that unusable settings do
    // not stop them.
    const Case cases[] = {
        {{"--network-benchmark", "run"}, 78, {"error"}},
        {{"--native-sharing-check"}, 78, {"error"}},
        {{"--export-diagnostics", "/tmp/a.zip"}, 78, {"error"}},
        {{"--after-login-worker-smoke-test", "--after-login-worker"}, 78, {"error"}},
        {{"--after-login-worker"}, 78, {"error", "journalWorker"}},
        {{}, 78, {"error"}},
        {{"vantely-benchmark://host/link"}, 78, {"error"}},
        {{"--preview"}, 0, {"window"}},
        {{"--preview-worker", "paused"}, 0, {"window"}},
    };
    for (const auto& item : cases) {
        EntryBench bench;
        bench.settingsUnusable = true;
        EXPECT_EQ(bench.run(item.arguments), item.status) << ::testing::PrintToString(item.arguments);
        EXPECT_EQ(bench.calls, item.calls) << ::testing::PrintToString(item.arguments);
        // The message is the program's name, the failure's path and its reason, joined by ": " and
        // closed by one newline. For the previews nothing at all may be written.
        const std::string line = item.status == 78
                                     ? "vantely-link: /home/u/.config/vantely-link/service.json: is too large\n"
                                     : "";
        EXPECT_EQ(bench.errors, line) << ::testing::PrintToString(item.arguments);
        EXPECT_TRUE(bench.output.empty()) << ::testing::PrintToString(item.arguments);
    }
}

TEST(VantelyLinkEntryPoint, TheBenchmarkGetsEverythingAfterItsFirstSwitchAndTheStoredPolicy) {
    EntryBench bench;
    // What precedes the first benchmark switch is dropped, and the second one is an ordinary
    // argument: of five arguments the last three arrive.
    EXPECT_EQ(bench.run({"--native-sharing-check", "--network-benchmark", "run", "--network-benchmark", "-"}), 2);
    EXPECT_EQ(bench.benchmarkArguments, (std::vector<std::string>{"run", "--network-benchmark", "-"}));
    EXPECT_EQ(bench.benchmarkPolicy, (TransportTestPolicy{.directTCP = false, .directUDP = true}));

    EntryBench nothingAfter;
    // Loading the policy throws here, yet the benchmark still runs, as its status 2 shows, and
    // gets the default policy.
    nothingAfter.policyUnreadable = true;
    EXPECT_EQ(nothingAfter.run({"--network-benchmark"}), 2);
    EXPECT_TRUE(nothingAfter.benchmarkArguments.empty());
    EXPECT_EQ(nothingAfter.benchmarkPolicy, TransportTestPolicy::defaultPolicy()) << "an unreadable policy";
}

TEST(VantelyLinkEntryPoint, TheOutputsAreTheDocumentThenItsNewlineOrTheExportLine) {
    EntryBench check;
    check.run({"--native-sharing-check"});
    // The two "write" calls of the check are the document and this newline.
    EXPECT_EQ(check.output, LinkDiagnosticSummary{}.printed() + "\n");

    EntryBench exported;
    exported.run({"--export-diagnostics", "/tmp/support.zip"});
    EXPECT_EQ(exported.output, "Vantely Link diagnostics exported.\n");
    EXPECT_EQ(exported.exportedTo, std::filesystem::path("/tmp/support.zip"));

    EntryBench silent;
    // The path proves nothing about the output alone: the archive is exported, but standard output
    // stays one document for whoever parses it.
    silent.run({"--native-sharing-check", "--export-diagnostics", "/tmp/support.zip"});
    EXPECT_EQ(silent.output, LinkDiagnosticSummary{}.printed() + "\n") << "no export line after the check";
}

TEST(VantelyLinkEntryPoint, AUsageErrorNamesItsProblemThenTheUsageOnStandardError) {
    struct Case {
        std::vector<std::string> arguments;
        std::string problem;
    };
    const Case cases[] = {
        {{"--export-diagnostics"}, "vantely-link: --export-diagnostics needs the PATH of the archive to write.\n"},
        {{"--mapping-service-check"}, "vantely-link: --mapping-service-check is retired"},
        {{"--preview-worker", "sleeping"},
         "vantely-link: --preview-worker needs the NAME of a persistent-access state, one of checking, off, approval, "
         "paused, starting, available, policy, network, pausePending, storageFailure, unreachable, unavailable, "
         "backgroundDisabled.\n"},
    };
    for (const auto& item : cases) {
        EntryBench bench;
        EXPECT_EQ(bench.run(item.arguments), 64);
        // Compares the beginning only, so a row may give just the first part of its message, as
        // the retired switch does.
        EXPECT_TRUE(bench.errors.starts_with(item.problem)) << bench.errors;
        // The newline in the fragment makes sure that the usage starts on a line of its own.
        EXPECT_NE(bench.errors.find("\nUsage: vantely-link"), std::string::npos) << bench.errors;
        EXPECT_EQ(bench.output, "");
    }
}

// A role's exception becomes status 1, and the success text is left out because the throw comes
// before it is written.
TEST(VantelyLinkEntryPoint, FailuresAreTheirStatusAloneAndNothingIsWrittenForThem) {
    EntryBench failedExport;
    failedExport.exportFails = true;
    EXPECT_EQ(failedExport.run({"--export-diagnostics", "/tmp/a.zip"}), 1);
    EXPECT_EQ(failedExport.output, "");

    EntryBench failedCheckExport;
    failedCheckExport.exportFails = true;
    EXPECT_EQ(failedCheckExport.run({"--native-sharing-check", "--export-diagnostics", "/tmp/a.zip"}), 1);
    // With "export" as the last call, neither a flush nor an error message followed it.
    EXPECT_EQ(failedCheckExport.calls.back(), "export") << "no flush after a failed export";

    EntryBench failedSmokeTest;
    failedSmokeTest.smokeTestFails = true;
    EXPECT_EQ(failedSmokeTest.run({"--after-login-worker-smoke-test"}), 1);
    EXPECT_EQ(failedSmokeTest.output, "");
}

TEST(VantelyLinkEntryPoint, ASwitchIsNeverTakenAsTheExportPath) {
    // Known switches, retired ones and words beginning with "--preview" are all covered;
    // "--preview-anything" stands for that last group.
    const std::vector<std::string> switches = {"--native-sharing-check",
                                               "--after-login-service-check",
                                               "--mapping-service-check",
                                               "--after-login-worker-smoke-test",
                                               "--after-login-worker",
                                               "--export-diagnostics",
                                               "--preview",
                                               "--preview-sharing",
                                               "--preview-compact",
                                               "--preview-anything"};
    for (const auto& value : switches) {
        EntryBench bench;
        const int status = bench.run({"--export-diagnostics", value});
        // Checked apart from the status, because a switch taken as a path would otherwise leave an
        // archive with the switch's name.
        EXPECT_EQ(bench.exportedTo, std::nullopt) << value;
        // Rule 2 wins when the value is the check itself: the summary was printed first.
        EXPECT_EQ(status, 64) << value;
    }
    // A leading dash alone is no reason to refuse a path, so "-archive.zip" is exported with
    // status 0.
    EntryBench dashed;
    EXPECT_EQ(dashed.run({"--export-diagnostics", "-archive.zip"}), 0) << "a path may begin with a dash";
    EXPECT_EQ(dashed.exportedTo, std::filesystem::path("-archive.zip"));
}

}  // namespace
}  // namespace vantely
