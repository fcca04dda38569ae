/*
 * Plays whole launches against a temporary runtime directory and checks the role each one gets:
 * first, forwarded, standalone or unanswered. A first instance has to stay in a local variable
 * while later launches are claimed, because its end removes the socket. Forwarded requests reach
 * the log on another thread, so a test waits with reach() before it compares the log. Other tests
 * prepare the folder, the socket's path or the lock beforehand and check that a claim leaves alone
 * what it may not use.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "VantelyLinkApp/LinkWindowOptions.hpp"
#include "tests/VantelyLinkApp/LinkInstanceHandoffTesting.hpp"

namespace vantely::testing {
namespace {

using Role = LinkInstanceHandoff::Role;

// lstat looks at the path itself, so a symbolic link to a socket would not pass for a socket. If
// the call fails, the zeroed status gives mode 0, which matches no file type.
mode_t handoffModeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

using LinkInstanceHandoffTests = LinkInstanceHandoffFixture;

TEST_F(LinkInstanceHandoffTests, TheFirstLaunchListensInAPrivateFolder) {
    LinkInstanceHandoff first = claimFirst({handoffLink("own")});
    EXPECT_EQ(first.socketPath(), socketPath());
    // The mask drops the file type but keeps the set-id and sticky bits, so the comparison also
    // rules those out.
    EXPECT_EQ(handoffModeOf(socketFolder()) & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(handoffModeOf(socketPath())));
    // Its own links are the window's to open once it shows: nothing is delivered.
    forward(handoffLink("later"));
    ASSERT_TRUE(delivered.reach(1));
    // The whole log is compared: a delivery of "own" would show as an extra entry.
    EXPECT_EQ(delivered.all(), (std::vector<LinkInstanceRequest>{{true, {handoffLink("later")}}}));
}

TEST_F(LinkInstanceHandoffTests, LaterLaunchesHandOnActivationAndTheirLinksInOrder) {
    LinkInstanceHandoff first = claimFirst();
    // Only benchmark links travel: --verbose and the https address are dropped, and a and b stay
    // together in one request. The launch without arguments below still sends a request, with
    // activation and no links.
    EXPECT_EQ(claim({"--verbose", handoffLink("a"), "https://example.com/", handoffLink("b")}).role(), Role::forwarded);
    forward(handoffLink("c"));
    EXPECT_EQ(claim({}).role(), Role::forwarded);
    ASSERT_TRUE(delivered.reach(3));
    EXPECT_EQ(delivered.all(),
              (std::vector<LinkInstanceRequest>{
                  {true, {handoffLink("a"), handoffLink("b")}}, {true, {handoffLink("c")}}, {true, {}}}));
}

TEST_F(LinkInstanceHandoffTests, RequestsWaitUntilTheInterfaceTakesThem) {
    LinkInstanceHandoff first = claim({});
    ASSERT_EQ(first.role(), Role::first);
    // Nothing is attached yet, and still these launches count as forwarded: the first instance
    // holds their requests. Attaching the log releases them, ahead of "late".
    forward(handoffLink("early"));
    forward(handoffLink("soon"));
    deliverToLog(first, delivered);
    forward(handoffLink("late"));
    ASSERT_TRUE(delivered.reach(3));
    EXPECT_EQ(delivered.all(),
              (std::vector<LinkInstanceRequest>{
                  {true, {handoffLink("early")}}, {true, {handoffLink("soon")}}, {true, {handoffLink("late")}}}));
    // Only the first attachment counts.
    DeliveredRequests elsewhere;
    deliverToLog(first, elsewhere);
    forward(handoffLink("last"));
    // The wait for the fourth request in the old log comes first; only then does an empty second
    // log show that the request did not go there.
    ASSERT_TRUE(delivered.reach(4));
    EXPECT_EQ(elsewhere.count(), 0u);
}

TEST_F(LinkInstanceHandoffTests, TheEndOfTheFirstLetsTheNextLaunchBeFirst) {
    { LinkInstanceHandoff first = claimFirst(); }
    // Leaving the block destroyed the handoff, and its socket file went with it.
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
    LinkInstanceHandoff next = claimFirst();
    forward(handoffLink("next"));
    ASSERT_TRUE(delivered.reach(1));
    EXPECT_EQ(delivered.all().front().links, std::vector<std::string>{handoffLink("next")});
}

TEST_F(LinkInstanceHandoffTests, APreviewNeitherListensNorForwards) {
    EXPECT_EQ(claim({"--preview", "--preview-compact", handoffLink("p")}).role(), Role::standalone);
    // Not even the folder is made, so a preview leaves no trace in the runtime directory.
    EXPECT_FALSE(std::filesystem::exists(socketFolder()));
}

TEST_F(LinkInstanceHandoffTests, OnlyTheSwitchesThatBuildThePreviewModelKeepALaunchToItself) {
    // The model a launch builds and whether it claims the instance follow one
    // rule: a launch with the live model always meets the first instance.
    struct Case {
        std::vector<std::string> arguments;
        bool preview;
    };
    // Switches must match whole and in case, so --previewing and --PREVIEW do not count.
    // --preview-compact and --preview-light alone do not make a preview either.
    const Case cases[] = {
        {{}, false},
        {{"--preview-compact"}, false},
        {{"--preview-light"}, false},
        {{"--preview-compact", "--preview-light", handoffLink("c")}, false},
        {{"--previewing"}, false},
        {{"--PREVIEW"}, false},
        {{"--preview"}, true},
        {{"--preview-sharing"}, true},
        {{"--preview-pairing"}, true},
        {{"--preview-approval"}, true},
        {{"--preview-worker", "paused"}, true},
        {{"--preview-light", "--preview", handoffLink("p")}, true},
    };
    // A first instance has to be running, or a launch with the live model would become first
    // itself instead of being forwarded.
    LinkInstanceHandoff first = claimFirst();
    std::size_t forwarded = 0;
    for (const auto& [arguments, preview] : cases) {
        const auto label = ::testing::PrintToString(arguments);
        // These arguments carry no program name, so a switch in the very first place must count
        // too.
        EXPECT_EQ(LinkWindowOptions::of(arguments).preview, preview) << label;
        EXPECT_EQ(claim(arguments).role(), preview ? Role::standalone : Role::forwarded) << label;
        if (!preview) ++forwarded;
        ASSERT_TRUE(delivered.reach(forwarded)) << label;
        // The exact count catches a preview that hands something on. The first six rows raise it
        // to 6, and it must stay there through the six preview rows.
        EXPECT_EQ(delivered.count(), forwarded) << label;
    }
}

TEST_F(LinkInstanceHandoffTests, WithoutAUsableRuntimeDirectoryEachLaunchStandsAlone) {
    LinkInstanceSettings unset = settings();
    unset.environment.runtimeDirectory = std::nullopt;
    EXPECT_EQ(LinkInstanceHandoff::claim({handoffLink("x")}, unset).role(), Role::standalone);
    LinkInstanceSettings relative = settings();
    // A relative path would depend on the working directory, so it is refused like a missing one.
    relative.environment.runtimeDirectory = "run/user";
    EXPECT_EQ(LinkInstanceHandoff::claim({}, relative).role(), Role::standalone);
    // The program's folder a symbolic link: nothing is made where it leads.
    TemporaryDirectory elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), socketFolder());
    EXPECT_EQ(claim({}).role(), Role::standalone);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    // This removes the link and not the folder behind it. The path must be free for the last
    // check, which shows that the claim made no folder.
    std::filesystem::remove(socketFolder());
    // Open to others, it is no place for the socket.
    ASSERT_EQ(::chmod(runtimeDirectory.path().c_str(), 0755), 0);
    EXPECT_EQ(claim({}).role(), Role::standalone);
    EXPECT_FALSE(std::filesystem::exists(socketFolder()));
}

TEST_F(LinkInstanceHandoffTests, WhatIsNoSocketOfOursAtThePathIsLeftAlone) {
    std::filesystem::create_directory(socketFolder());
    // The mode given at creation depends on the umask. Setting 0700 outright leaves the entry at
    // the socket's path as the reason for standing alone.
    ASSERT_EQ(::chmod(socketFolder().c_str(), 0700), 0);
    runtimeDirectory.write("elsewhere", "kept");
    std::filesystem::create_symlink(runtimeDirectory.file("elsewhere"), socketPath());
    EXPECT_EQ(claim({}).role(), Role::standalone);
    // The link must still be a link and its target unchanged: the claim neither replaced the one
    // nor wrote through to the other.
    EXPECT_TRUE(std::filesystem::is_symlink(socketPath()));
    EXPECT_EQ(runtimeDirectory.read("elsewhere"), "kept");
    std::filesystem::remove(socketPath());
    runtimeDirectory.write("vantely-link/app.sock", "a file");
    EXPECT_EQ(claim({}).role(), Role::standalone);
    EXPECT_EQ(runtimeDirectory.read("vantely-link/app.sock"), "a file");
}

TEST_F(LinkInstanceHandoffTests, AClaimHeldWithoutAnAnswerStartsNoSecondInstance) {
    // The lock held as by an instance that hangs before it listens.
    std::filesystem::create_directory(socketFolder());
    ASSERT_EQ(::chmod(socketFolder().c_str(), 0700), 0);
    const std::filesystem::path lockPath = socketFolder() / "app.lock";
    // flock belongs to the open file description, so this separate open conflicts with the claim's
    // own even within one process.
    files::OwnedDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock.isOpen());
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    // The lock is taken and no socket answers, so the launch can neither be first nor hand its
    // link on. It reports that as a role of its own, apart from standalone.
    EXPECT_EQ(claim({handoffLink("lost")}).role(), Role::unanswered);
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
    // Assigning an empty descriptor closes the one that held the lock, which frees it for the next
    // claim.
    lock = files::OwnedDescriptor();
    EXPECT_EQ(claim({}).role(), Role::first);
}

}  // namespace
}  // namespace vantely::testing
