// The program's worker smoke test, run as `vantely-link
// --after-login-worker-smoke-test` with a scratch runtime folder: one
// snapshot line of a worker paused at revision 1, and no smoke folder left,
// whether it succeeds or fails; a runtime folder the worker would refuse is
// refused here as well, with nothing made in it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;

// `env` replaces the inherited runtime folder for the child alone; the test process keeps its own
// environment.
ProcessResult runSmokeTest(const std::string& runtimeFolder) {
    return runProcess({"env", "-u", "XDG_RUNTIME_DIR", "XDG_RUNTIME_DIR=" + runtimeFolder, VANTELY_LINK_PROGRAM,
                       "--after-login-worker-smoke-test"});
}

// Looks at every depth, since the smoke folder may lie inside another folder. A missing folder is
// answered first because the iterator would throw on it.
bool holdsSmokeFolder(const fs::path& folder) {
    if (!fs::exists(folder)) return false;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with("vantely-worker-smoke-")) return true;
    return false;
}

// A set makes two listings comparable, as directory iteration has no fixed order. It holds paths
// only, so changed contents or modes go unnoticed, and `folder` must exist.
std::set<fs::path> pathsBelow(const fs::path& folder) {
    std::set<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) paths.insert(entry.path());
    return paths;
}

TEST(AfterLoginWorkerSmokeTest, PrintsOnePausedSnapshotAtRevisionOneAndLeavesNoFolder) {
    // Made private below because a runtime folder of mode 0755 is refused, as a row of the next
    // test shows.
    TemporaryDirectory runtime;
    ::chmod(runtime.path().c_str(), 0700);
    const auto result = runSmokeTest(runtime.path());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Must hold before the last character is cut off as the newline; any newline left after that
    // means a second line.
    ASSERT_TRUE(result.output.ends_with("\n"));
    const auto line = result.output.substr(0, result.output.size() - 1);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
    // Decoding is a check in itself: a line that is not a valid snapshot throws and fails the
    // test.
    const auto snapshot = coding::decodeJSON<AfterLoginWorkerSnapshot>(line, 4096);
    EXPECT_EQ(snapshot.intentRevision, 1u);
    EXPECT_FALSE(snapshot.desiredEnabled);
    EXPECT_FALSE(holdsSmokeFolder(runtime.path()));
}

TEST(AfterLoginWorkerSmokeTest, FailsWithStatusOneAndLeavesNothingWithARuntimeFolderTheWorkerRefuses) {
    struct Row {
        const char* label;
        /// Puts the runtime folder `folder` in the row's state.
        std::function<void(const fs::path& folder)> arrange;
    };
    const Row rows[] = {
        {"missing", [](const fs::path&) {}},
        {"its folder of ours open to others",
         [](const fs::path& folder) {
             fs::create_directories(folder / "vantely-link");
             fs::permissions(folder / "vantely-link", fs::perms(0755));
         }},
        {"mode 0755",
         [](const fs::path& folder) {
             fs::create_directory(folder);
             // Set explicitly because the mode of a newly created folder depends on the process
             // umask.
             fs::permissions(folder, fs::perms(0755));
         }},
        {"shared and sticky, as /tmp is",
         [](const fs::path& folder) {
             fs::create_directory(folder);
             // A failed assertion leaves only this lambda, not the test around it.
             ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        TemporaryDirectory scratch;
        // The folder lies one level below the scratch folder, so the "missing" row can leave it
        // out and the listings would still show it being created.
        const auto folder = fs::path(scratch.path()) / "run";
        row.arrange(folder);
        // Taken after `arrange`, so the row's own folders are part of the expected state: nothing
        // for "missing", just `run` for the two mode rows.
        const auto before = pathsBelow(scratch.path());
        const auto result = runSmokeTest(folder);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(pathsBelow(scratch.path()), before) << "nothing made in a folder the worker refuses";
    }
}

}  // namespace
}  // namespace vantely::testing
