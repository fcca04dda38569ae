// The program's worker smoke test, run as `vantely-link
// --after-login-worker-smoke-test` with a scratch runtime folder: one
// snapshot line of a worker paused at revision 1, and no smoke folder left,
// whether it succeeds or fails.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;

ProcessResult runSmokeTest(const std::string& runtimeFolder) {
    return runProcess({"env", "-u", "XDG_RUNTIME_DIR", "XDG_RUNTIME_DIR=" + runtimeFolder, VANTELY_LINK_PROGRAM,
                       "--after-login-worker-smoke-test"});
}

bool holdsSmokeFolder(const fs::path& folder) {
    if (!fs::exists(folder)) return false;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with("vantely-worker-smoke-")) return true;
    return false;
}

TEST(AfterLoginWorkerSmokeTest, PrintsOnePausedSnapshotAtRevisionOneAndLeavesNoFolder) {
    TemporaryDirectory runtime;
    ::chmod(runtime.path().c_str(), 0700);
    const auto result = runSmokeTest(runtime.path());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_TRUE(result.output.ends_with("\n"));
    const auto line = result.output.substr(0, result.output.size() - 1);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
    const auto snapshot = coding::decodeJSON<AfterLoginWorkerSnapshot>(line, 4096);
    EXPECT_EQ(snapshot.intentRevision, 1u);
    EXPECT_FALSE(snapshot.desiredEnabled);
    EXPECT_FALSE(holdsSmokeFolder(runtime.path()));
}

TEST(AfterLoginWorkerSmokeTest, FailsWithStatusOneAndLeavesNothingWithoutAUsableRuntimeFolder) {
    TemporaryDirectory scratch;
    // A runtime folder whose folder of ours is open to others.
    const auto open = fs::path(scratch.path()) / "open";
    fs::create_directories(open / "vantely-link");
    fs::permissions(open / "vantely-link", fs::perms(0755));
    for (const auto& folder : {fs::path(scratch.path()) / "missing", open}) {
        SCOPED_TRACE(folder);
        const auto result = runSmokeTest(folder);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "");
        EXPECT_FALSE(holdsSmokeFolder(scratch.path()));
    }
}

}  // namespace
}  // namespace vantely::testing
