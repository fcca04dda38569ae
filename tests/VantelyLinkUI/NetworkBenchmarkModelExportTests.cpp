/*
 * Tests the export of collected benchmark results to a JSON file, from the save panel to the bytes
 * on disk. The bench supplies a model with a scripted panel: one helper gathers results, the other
 * queues the panel's answer, asks for the export and drains the pending work. Files go to a real
 * temporary folder, whose listing shows whether a temporary file was left behind. A Python script
 * reads the finished report independently of the program's own JSON code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "tests/VantelyLinkUI/NetworkBenchmarkModelTesting.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;

/// A fresh folder of this test's own, removed at the end.
struct NetworkBenchmarkExportFolder {
    fs::path path;
    NetworkBenchmarkExportFolder() {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a
        // constant string.
        std::string pattern = (fs::temp_directory_path() / "benchmark-export-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~NetworkBenchmarkExportFolder() { fs::remove_all(path); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        // Nothing is filtered out, so a leftover temporary file would show. The listing is sorted
        // afterwards because a directory is iterated in no fixed order.
        for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

/// A model on `bench` with one passed result of each of the first `count` paths.
void networkBenchmarkCollect(NetworkBenchmarkModelBench& bench, int count) {
    bench.loadLink();
    bench.model->startRun();
    for (int path = 0; path < count; ++path) {
        // Draining first lets the model begin the test for this path, so that there is something
        // to answer.
        bench.drain();
        bench.answer(path);
    }
    // Ends the run with the remaining paths untested and keeps the results gathered so far for the
    // export.
    bench.model->cancelRun();
}

/// Exports to `answer` through the scripted panel and drains.
void networkBenchmarkExport(NetworkBenchmarkModelBench& bench, std::optional<fs::path> answer) {
    // The answer must be queued before the export asks for it. An empty optional stands for a
    // panel the user cancelled.
    bench.platform.saveAnswers.push_back(std::move(answer));
    bench.model->exportReport();
    bench.drain();
}

TEST(NetworkBenchmarkModelExportTests, TheReportIsWrittenAsPrettySortedJSONThatPythonReads) {
    NetworkBenchmarkModelBench bench;
    NetworkBenchmarkExportFolder folder;
    networkBenchmarkCollect(bench, 2);
    const auto file = folder.path / "chosen.json";
    // An existing file has to be replaced completely; leftover text would also make the JSON
    // unreadable.
    std::ofstream(file) << "an older file";
    networkBenchmarkExport(bench, file);
    ASSERT_EQ(bench.platform.saveRequests.size(), 1u);
    EXPECT_EQ(bench.platform.saveRequests[0].kind, SaveFileKind::json);
    EXPECT_EQ(bench.platform.saveRequests[0].proposedName, "Vantely-network-benchmark.json");
    EXPECT_FALSE(bench.model->exportFailed());
    // Checked before the script is written to the same folder, which would add a second entry.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"chosen.json"});
    // The mask keeps just the permission bits; the report must be readable and writable by its
    // owner alone, that is 0600.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const auto script = folder.path / "read.py";
    // The hook receives the pairs of each object in file order, so the sorting is checked at every
    // level of nesting. A failed assertion ends Python with a non-zero status, which the test sees
    // through std::system.
    std::ofstream(script) << R"(import json, sys
text = open(sys.argv[1]).read()
def sorted_pairs(pairs):
    keys = [key for key, _ in pairs]
    assert keys == sorted(keys), keys
    return dict(pairs)
report = json.loads(text, object_pairs_hook=sorted_pairs)
assert "\n  \"" in text, "not indented"
assert report["version"] == 1
assert [result["path"] for result in report["results"]] == ["relay", "udp4"], report["results"]
assert report["results"][0]["status"] == "passed"
assert report["results"][1]["startedAt"] == "2023-11-14T22:13:21Z", report["results"][1]["startedAt"]
)";
    const auto command = "python3 " + script.string() + " " + file.string();
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(NetworkBenchmarkModelExportTests, APreviewShowsNoPanel) {
    NetworkBenchmarkModelBench preview(true);
    preview.model->exportReport();
    preview.drain();
    EXPECT_TRUE(preview.platform.saveRequests.empty());
}

TEST(NetworkBenchmarkModelExportTests, NoResultsShowNoPanelAndACancelledPanelWritesNothing) {
    NetworkBenchmarkModelBench bench;
    bench.model->exportReport();
    bench.drain();
    EXPECT_TRUE(bench.platform.saveRequests.empty());

    NetworkBenchmarkExportFolder folder;
    networkBenchmarkCollect(bench, 1);
    networkBenchmarkExport(bench, std::nullopt);
    EXPECT_EQ(bench.platform.saveRequests.size(), 1u);
    EXPECT_FALSE(bench.model->exportFailed());
    EXPECT_TRUE(folder.entries().empty());
}

struct NetworkBenchmarkExportFailureCase {
    const char* name;
    /// The chosen path, made inside the test's folder.
    std::function<fs::path(const fs::path& folder)> chosen;
    // Adds a result holding NaN, for which JSON has no number, so the export fails although the
    // chosen path is fine.
    bool unencodable = false;
};

TEST(NetworkBenchmarkModelExportTests, AFailedExportIsShownAndLeavesNoTemporaryFile) {
    // Tests run as root, whom permissions do not stop: every failure here is structural.
    const NetworkBenchmarkExportFailureCase cases[] = {
        {"missing folder", [](const fs::path& folder) { return folder / "missing" / "report.json"; }},
        {"parent is a file",
         [](const fs::path& folder) {
             std::ofstream(folder / "plain") << "x";
             return folder / "plain" / "report.json";
         }},
        {"target is a folder",
         [](const fs::path& folder) {
             // The folder has content, so the test can also check that the failed export did not
             // remove or empty it.
             fs::create_directory(folder / "report.json");
             std::ofstream(folder / "report.json" / "kept") << "x";
             return folder / "report.json";
         }},
        {"not encodable", [](const fs::path& folder) { return folder / "report.json"; }, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        NetworkBenchmarkModelBench bench;
        NetworkBenchmarkExportFolder folder;
        networkBenchmarkCollect(bench, 1);
        if (test.unencodable) {
            // Runs the relay path again, this time by itself, to put a value that can't be encoded
            // among the results.
            bench.model->startRun(NetworkBenchmarkPath::relay);
            bench.drain();
            auto result = benchmarkResult(NetworkBenchmarkPath::relay);
            result.idleRTTMilliseconds = {std::numeric_limits<double>::quiet_NaN()};
            bench.test().answer.resume(std::move(result));
            bench.drain();
        }
        const auto chosen = test.chosen(folder.path);
        // Taken after the path was chosen, since choosing it may itself create files that belong
        // in the comparison.
        const auto before = folder.entries();
        networkBenchmarkExport(bench, chosen);
        EXPECT_TRUE(bench.model->exportFailed());
        EXPECT_EQ(folder.entries(), before);
        if (fs::is_directory(folder.path / "report.json")) {
            EXPECT_EQ(fs::directory_iterator(folder.path / "report.json")->path().filename(), "kept");
        }

        // The next export clears the flag as it starts.
        bench.model->exportReport();
        // Read before draining, so the flag must be cleared within the call itself and not by work
        // that runs later.
        EXPECT_FALSE(bench.model->exportFailed());
        bench.drain();
    }
}

}  // namespace
}  // namespace vantely::testing
