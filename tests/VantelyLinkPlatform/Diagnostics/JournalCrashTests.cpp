// A journal writer killed with SIGKILL at random moments, again and again:
// whatever it was doing, every line it wrote whole still decodes, each run's
// first record is readable, and the files stay within their limits.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/VantelyLinkPlatform/Diagnostics/JournalTesting.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;
using KilledJournalWriter = JournalFolder;

/// Starts a writer with `limits` ("FILE_BYTES FILES_PER_ROLE"), lets it
/// write `batches` batches and kills it in the middle of the next; the run it printed.
std::string writeThenKill(const fs::path& logs, const std::string& fileBytes, const std::string& filesPerRole,
                          int batches) {
    const auto output = logs.parent_path() / "writer.out";
    BackgroundProcess writer({VANTELY_DIAGNOSTICS_JOURNAL_WRITER, logs.string(), "app", fileBytes, filesPerRole},
                             output.string());
    const auto mark = "written " + std::to_string(batches) + "\n";
    EXPECT_TRUE(eventually([&] { return journalFileText(output).find(mark) != std::string::npos; }));
    EXPECT_EQ(writer.crash(), 137);
    const auto text = journalFileText(output);
    EXPECT_TRUE(text.starts_with("run ")) << text;
    return text.substr(4, 36);
}

TEST_F(KilledJournalWriter, NeverCostsARecordWrittenWhole) {
    std::random_device seed;
    const auto seedValue = seed();
    SCOPED_TRACE(seedValue);
    std::mt19937 random(seedValue);
    std::uniform_int_distribution<int> batches(1, 4);
    constexpr int kills = 25;
    std::set<std::string> runs;
    for (int round = 0; round < kills; ++round) runs.insert(writeThenKill(logs(), "1048576", "6", batches(random)));

    std::size_t undecodable = 0;
    std::set<std::string> runsSeen;
    for (const auto& entry : fs::directory_iterator(logs())) {
        if (entry.path().extension() != ".jsonl") continue;
        for (const auto& line : journalLines(entry.path())) {
            auto record = decodeJournalLine(line);
            if (record)
                runsSeen.insert(record->run.uppercaseText());
            else
                ++undecodable;
        }
    }
    EXPECT_LE(undecodable, static_cast<std::size_t>(kills)) << "at most one torn line per kill";
    EXPECT_EQ(runsSeen, runs) << "every run's records, its first among them, decode";
}

TEST_F(KilledJournalWriter, LeavesNoFileOverItsLimitAndNoMoreFilesThanKept) {
    std::random_device seed;
    const auto seedValue = seed();
    SCOPED_TRACE(seedValue);
    std::mt19937 random(seedValue);
    std::uniform_int_distribution<int> batches(1, 3);
    const std::set<std::string> allowed{"app-0.jsonl", "app-1.jsonl", "app-2.jsonl", "app.lock"};
    for (int round = 0; round < 15; ++round) {
        writeThenKill(logs(), "1024", "3", batches(random));
        for (const auto& name : namesIn(logs())) {
            EXPECT_TRUE(allowed.contains(name)) << name;
            EXPECT_LE(fs::file_size(logs() / name), 1024u) << name;
        }
    }
}

}  // namespace
}  // namespace vantely::testing
