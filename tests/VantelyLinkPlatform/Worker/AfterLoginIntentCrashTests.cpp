// A writer of the intent killed with SIGKILL at random moments, again and
// again: each time the document is the last one it finished or the one it was
// putting in place, never a part of one, the locks die with it, and the next
// write leaves no temporary file of theirs.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/VantelyLinkPlatform/Worker/AfterLoginIntentTesting.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;
using KilledIntentWriter = AfterLoginFolder;

/// The revisions a writer's output reports, in order.
std::vector<std::uint64_t> reportedRevisions(const fs::path& output) {
    std::ifstream in(output);
    std::vector<std::uint64_t> revisions;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("written ") && !in.eof()) revisions.push_back(std::stoull(line.substr(8)));
    return revisions;
}

TEST_F(KilledIntentWriter, LeavesTheOldOrTheNewDocumentNeverATornOne) {
    std::random_device seed;
    const auto seedValue = seed();
    SCOPED_TRACE(seedValue);
    std::mt19937 random(seedValue);
    std::uniform_int_distribution<std::size_t> writes(1, 20);
    constexpr int kills = 20;
    std::uint64_t finished = 0;
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE(round);
        const auto output = fs::path(scratch.path()) / ("writer-" + std::to_string(round) + ".out");
        BackgroundProcess writer({VANTELY_INTENT_WRITER, "write", folder().string()}, output.string());
        const auto wanted = writes(random);
        ASSERT_TRUE(eventually([&] { return reportedRevisions(output).size() >= wanted; }));
        EXPECT_EQ(writer.crash(), 137);

        const auto reported = reportedRevisions(output);
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.front(), finished + 1) << "every write of the last writer was kept";
        finished = reported.back();
        const auto intent = store().load();
        EXPECT_TRUE(intent.revision == finished || intent.revision == finished + 1)
            << "read " << describeIntent(intent) << " after revision " << finished << " was reported";
        finished = intent.revision;
    }
    EXPECT_EQ(outcomeOf([&] { return store().setEnabled(true); }), "v1 r" + std::to_string(finished + 1) + " enabled");
    EXPECT_EQ(namesIn(folder()), (std::set<std::string>{"intent-v1.json", "intent.lock"}))
        << "the next write removes what killed writers left";
}

}  // namespace
}  // namespace vantely::testing
