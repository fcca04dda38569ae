// The program's command-line roles as a user runs them: the real executable
// in scratch XDG folders and a scratch working directory, its standard
// output read as JSON by python3, its standard error kept apart.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalRecord.hpp"
#include "tests/VantelyLinkPlatform/Diagnostics/JournalTesting.hpp"
#include "tests/VantelyLinkPlatform/Worker/WorkerScratchHome.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;

// Every test gets a new fixture and with it a new scratch home, so files and journals carry over
// between runs within a test but not between tests.
class VantelyLinkProgram : public ::testing::Test, protected WorkerScratchHome {
protected:
    // The scratch root comes from a base class and so exists before this body makes a folder in
    // it.
    VantelyLinkProgram() { fs::create_directory(workingDirectory()); }

    fs::path workingDirectory() const { return root() / "work"; }

    /// The program with `arguments`, and `environment` ("NAME=VALUE") beside
    /// the scratch folders, run in the scratch working directory with its
    /// standard error in a file of its own.
    ProcessResult run(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {}) const {
        std::vector<std::string> program{VANTELY_LINK_PROGRAM};
        program.insert(program.end(), arguments.begin(), arguments.end());
        auto argv = command(program);
        // Index 2 depends on how command() begins its list: the extra variables have to land among
        // the environment entries, ahead of the program.
        argv.insert(argv.begin() + 2, environment.begin(), environment.end());
        // The shell takes the working directory as $0 and the command as "$@". After the cd,
        // "../stderr" is a file beside "work", so it never makes the working directory look used.
        // The redirection empties that file on each run, and exec puts the program in the shell's
        // place, so the exit code is the program's own.
        argv.insert(argv.begin(), {"sh", "-c", "cd \"$0\" && exec \"$@\" 2>../stderr", workingDirectory().string()});
        return runProcess(argv);
    }
    // Holds the text of the latest run() alone; read it before the next one.
    std::string standardError() const { return read("stderr"); }

    /// The window application with `arguments`, on no display.
    std::vector<std::string> windowCommand(const std::vector<std::string>& arguments) const {
        // Returns the command without running it, since a window stays open until it is stopped;
        // the tests give it to a BackgroundProcess.
        std::vector<std::string> program{VANTELY_LINK_PROGRAM};
        program.insert(program.end(), arguments.begin(), arguments.end());
        auto argv = command(program);
        argv.insert(argv.begin() + 2, "QT_QPA_PLATFORM=offscreen");
        return argv;
    }

    fs::path appJournal() const { return root() / "state" / "vantely-link" / "logs" / "app-0.jsonl"; }

    /// How many records of the app journal are launch events.
    int launchRecords() const {
        int launches = 0;
        for (const auto& line : journalLines(appJournal())) {
            auto record = decodeJournalLine(line);
            const auto* event = record ? std::get_if<DiagnosticsJournalDetail::Event>(&record->detail.value) : nullptr;
            launches += event != nullptr && event->value.stage == AccessDiagnosticEvent::Stage::appStartup &&
                        event->value.outcome == AccessDiagnosticEvent::Outcome::started;
        }
        return launches;
    }

    /// Whether `text` is one JSON document and a newline, as python3 reads it.
    static bool isOneJSONLine(const std::string& text) {
        // The first newline must also be the last character: "{}\n" passes with its newline at 2
        // of size 3, while "{}\n{}\n" fails because the first is at 2 and the last at 5.
        if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) return false;
        // python3 ends with a nonzero code when json.loads raises, so the exit code is the
        // verdict.
        return runProcess({"python3", "-c", "import json, sys; json.loads(sys.stdin.read())"}, text).exitCode == 0;
    }
};

TEST_F(VantelyLinkProgram, TheCheckPrintsItsSummaryAndTheExportWritesItsArchive) {
    const auto check = run({"--native-sharing-check"});
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_TRUE(isOneJSONLine(check.output)) << check.output;
    EXPECT_TRUE(fs::exists(root() / "state" / "vantely-link" / "logs" / "app-0.jsonl"))
        << "the check's journal was written before it ended";

    // The export comes first on the command line, yet the check still prints its summary and the
    // archive is written as well.
    const auto combined = run({"--export-diagnostics", "both.zip", "--native-sharing-check"});
    EXPECT_EQ(combined.exitCode, 0);
    EXPECT_TRUE(isOneJSONLine(combined.output)) << "no success text after the summary: " << combined.output;
    EXPECT_TRUE(fs::is_regular_file(workingDirectory() / "both.zip"));

    const auto exported = run({"--export-diagnostics", "alone.zip"});
    EXPECT_EQ(exported.exitCode, 0);
    EXPECT_EQ(exported.output, "Vantely Link diagnostics exported.\n");
    EXPECT_TRUE(fs::is_regular_file(workingDirectory() / "alone.zip"));
    // Covers the lone export just above, as each run starts the file anew.
    EXPECT_EQ(standardError(), "");

    // The parent folder does not exist, so the archive cannot be created; the failure shows as
    // status 1 without the success line.
    const auto unwritable = run({"--export-diagnostics", "missing folder/archive.zip"});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_EQ(unwritable.output, "");
}

TEST_F(VantelyLinkProgram, HelpAndUsageErrorsSayWhatTheyMean) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        /// What standard output holds: this text, or one JSON document with "@summary".
        std::string output;
        /// A fragment of standard error ("" for none at all).
        std::string error;
    };
    // Begins with a newline so that a match in standard error means the usage starts a new line.
    // Help prints it at the very start, so that comparison drops the first character.
    const std::string usage = "\nUsage: vantely-link [--preview...]\n";
    const std::string benchmarkUsage = "vantely-link --network-benchmark host [--link-file NEW_FILE]\n";
    const std::string missingPath = "vantely-link: --export-diagnostics needs the PATH of the archive to write.";
    const std::string unnamedPreview =
        "vantely-link: --preview-worker needs the NAME of a persistent-access state, one of checking, off,";
    // Outputs beginning with "@" are markers for the loop below, not text. In the two rows pairing
    // the check with an export that lacks its path, the summary is printed before the run ends
    // with 64, whichever switch comes first. The benchmark prints its own usage on standard
    // output, with 64 when no command is given and 0 when help is asked for.
    const Case cases[] = {
        {{"--help"}, 0, "@help", ""},
        {{"--after-login-worker", "--help"}, 0, "@help", ""},
        {{"--export-diagnostics"}, 64, "", missingPath + usage},
        {{"--native-sharing-check", "--export-diagnostics"}, 64, "@summary", missingPath},
        {{"--export-diagnostics", "--native-sharing-check"}, 64, "@summary", missingPath},
        {{"--export-diagnostics", "--after-login-worker"}, 64, "", missingPath},
        {{"--export-diagnostics", "--preview-light"}, 64, "", missingPath},
        {{"--after-login-service-check", "--after-login-worker"},
         64,
         "",
         "vantely-link: --after-login-service-check is retired"},
        {{"--mapping-service-check"}, 64, "", "vantely-link: --mapping-service-check is retired"},
        {{"--network-benchmark"}, 64, "@benchmark", ""},
        {{"--network-benchmark", "--help"}, 0, "@benchmark", ""},
        {{"--preview-worker"}, 64, "", unnamedPreview},
        {{"--preview-worker", "sleeping"}, 64, "", unnamedPreview},
        {{"--preview-worker", "--preview", "paused"}, 64, "", unnamedPreview},
    };
    for (const auto& item : cases) {
        const auto label = ::testing::PrintToString(item.arguments);
        const auto result = run(item.arguments);
        EXPECT_EQ(result.exitCode, item.status) << label;
        if (item.output == "@summary") {
            EXPECT_TRUE(isOneJSONLine(result.output)) << label << ": " << result.output;
        } else if (item.output == "@help") {
            EXPECT_TRUE(result.output.starts_with(usage.substr(1))) << label << ": " << result.output;
            EXPECT_NE(result.output.find("backgroundDisabled"), std::string::npos) << "the preview names";
        } else if (item.output == "@benchmark") {
            EXPECT_TRUE(result.output.starts_with(benchmarkUsage)) << label << ": " << result.output;
        } else {
            EXPECT_EQ(result.output, item.output) << label;
        }
        // Read in the same pass as its run, before the next row overwrites it.
        const auto error = standardError();
        if (item.error.empty()) {
            EXPECT_EQ(error, "") << label;
        } else {
            EXPECT_NE(error.find(item.error), std::string::npos) << label << ": " << error;
            EXPECT_NE(error.find(usage), std::string::npos) << label << ": the usage follows " << error;
        }
        // A switch mistaken for the export path would leave an archive of that name here.
        EXPECT_TRUE(fs::is_empty(workingDirectory())) << label << ": no file is named after a switch";
    }
    // Holds for all rows together, since they share one scratch home: those naming the worker
    // switch ended in help or a usage error.
    EXPECT_FALSE(answers()) << "the worker never started";
    EXPECT_FALSE(fs::exists(root() / "state" / "vantely-link" / "logs" / "worker-0.jsonl"));
}

TEST_F(VantelyLinkProgram, AWindowWithNoDisplayToOpenSaysSoAndExits69) {
    const std::string noDisplay = "vantely-link: no display to open the window on";
    // Each environment leaves Qt no platform that could start.
    const std::vector<std::vector<std::string>> environments = {
        {},
        {"DISPLAY=:64993"},
        {"QT_QPA_PLATFORM=xcb"},
        {"WAYLAND_DISPLAY=wayland-93", "XDG_SESSION_TYPE=wayland"},
        {"QT_QPA_PLATFORM=wayland;xcb", "DISPLAY=:64993"},
    };
    // The message must open standard error and be its only line, so nothing printed by Qt may
    // precede or follow it.
    for (const auto& environment : environments) {
        const auto label = ::testing::PrintToString(environment);
        const auto window = run({"--preview"}, environment);
        EXPECT_EQ(window.exitCode, 69) << label;
        EXPECT_EQ(window.output, "") << label;
        const auto error = standardError();
        EXPECT_TRUE(error.starts_with(noDisplay)) << label << ": " << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << label << ": one line, " << error;
    }
    // A platform that needs no display, chosen on the command line as Qt reads it.
    BackgroundProcess offscreen(command({VANTELY_LINK_PROGRAM, "-platform", "offscreen", "--preview"}));
    // Waits until the program handles SIGTERM itself. Stopped earlier, it would be killed by the
    // signal's default action and not end with 0.
    ASSERT_TRUE(eventually([&] { return offscreen.catches(SIGTERM); }));
    EXPECT_EQ(offscreen.stop(), 0);
}

TEST_F(VantelyLinkProgram, TheSmokeTestComesBeforeTheWorkerAndTheBenchmarkBeforeEverything) {
    const auto smoke = run({"--after-login-worker-smoke-test", "--after-login-worker"});
    EXPECT_EQ(smoke.exitCode, 0);
    EXPECT_TRUE(isOneJSONLine(smoke.output)) << smoke.output;
    EXPECT_EQ(standardError(), "");
    // The worker switch was given too, but the smoke test took its place and nothing was left
    // serving.
    EXPECT_FALSE(answers());

    // The benchmark's own usage error for an unknown command: the check that
    // follows the switch is passed on, not run.
    const auto benchmark = run({"--network-benchmark", "--native-sharing-check"});
    EXPECT_EQ(benchmark.exitCode, 64);
    EXPECT_FALSE(isOneJSONLine(benchmark.output)) << "no summary: " << benchmark.output;
    // Both runs used this scratch home, so the smoke test before it made no log folder either.
    EXPECT_FALSE(fs::exists(root() / "state" / "vantely-link" / "logs")) << "no journal in the benchmark's role";
}

TEST_F(VantelyLinkProgram, AWorkerThatCannotBeBuiltSaysSoAndExits75) {
    // A runtime folder that is a file: the worker has nowhere to serve from.
    fs::remove_all(root() / "run");
    { std::ofstream(root() / "run") << "not a folder"; }
    // The stream above is a temporary in its own block, so the file is closed before the worker
    // starts.
    const auto worker = run({"--after-login-worker"});
    EXPECT_EQ(worker.exitCode, 75);
    EXPECT_EQ(worker.output, "");
    // Compared whole: the failure gets this one line and no usage, unlike a wrong command line.
    EXPECT_EQ(standardError(), "Vantely Link worker could not start.\n");
}

TEST_F(VantelyLinkProgram, EachWindowLaunchRecordsOneStartAndAPreviewNone) {
    // The journal outlives each window, so the count equals the launch number: 1 after the first
    // start and 2 after the second.
    for (int launch = 1; launch <= 2; ++launch) {
        BackgroundProcess window(windowCommand({}));
        // The journal is looked for before it is read, and the record and the signal handler are
        // awaited together because either may be ready first.
        ASSERT_TRUE(eventually([&] {
            return window.catches(SIGTERM) && fs::exists(appJournal()) && launchRecords() == launch;
        })) << "launch "
            << launch;
        EXPECT_EQ(window.stop(), 0) << "SIGTERM quits through the orderly shutdown";
        // Counted again after the exit, so that a record added while shutting down would be
        // noticed.
        EXPECT_EQ(launchRecords(), launch);
    }
    // A switch that only begins with "--preview" keeps the live model but records no launch.
    BackgroundProcess unrecorded(windowCommand({"--preview-anything"}));
    ASSERT_TRUE(eventually([&] { return unrecorded.catches(SIGTERM); }));
    EXPECT_EQ(unrecorded.stop(), 0);
    // Still the two starts from the loop.
    EXPECT_EQ(launchRecords(), 2);

    // Taken after the previous window has ended, so no other program is adding lines while the
    // preview runs.
    const auto before = journalLines(appJournal()).size();
    BackgroundProcess preview(windowCommand({"--preview", "--preview-light"}));
    ASSERT_TRUE(eventually([&] { return preview.catches(SIGTERM); }));
    EXPECT_EQ(preview.stop(), 0);
    // Compares all lines and not just launches, so a record of any kind would fail it.
    EXPECT_EQ(journalLines(appJournal()).size(), before) << "a preview writes no journal";
}

}  // namespace
}  // namespace vantely::testing
