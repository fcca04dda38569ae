/*
 * Checks how a process's record is built from the texts of its /proc status and stat files: the
 * user ids come from the first, the state letter from the second. Most tests feed fixed texts for
 * pid 42, sound or spoiled in one place, and expect a full record or none at all. The last one
 * reads the test's own process and compares the record with what the system calls say.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Platform/ScreenSharing/ServerEnd.hpp"

namespace vantely::screensharing {
namespace {

// The four Uid values differ, so reading the wrong column shows: the real id is the first, 1000,
// and the effective id the second, 1001.
const std::string goodStatus = "Name:\tXtigervnc\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t42\nPid:\t42\n"
                               "Uid:\t1000\t1001\t1002\t1003\nGid:\t1000\t1000\t1000\t1000\n";
const std::string goodStat = "42 (Xtigervnc) S 1 42 42 0 -1 4194560 1500 0 0 0 12 3 0 0 20 0 1 0";

TEST(ProcessFromStatus, ReadsTheUidsAndTheState) {
    auto process = processFromStatus(42, goodStatus, goodStat);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->pid, 42);
    EXPECT_EQ(process->realUID, 1000u);
    EXPECT_EQ(process->effectiveUID, 1001u);
    EXPECT_EQ(process->state, 'S');
    EXPECT_EQ(process->executable, std::nullopt);
}

// A process name may itself hold parentheses, spaces and newlines. In "42 (a) R b) Z 1 2 3"
// stopping at the first closing parenthesis would give R, while the last one gives Z.
TEST(ProcessFromStatus, StateFollowsTheLastParenthesisOfTheName) {
    const std::pair<const char*, char> cases[] = {
        {"42 (a) R b) Z 1 2 3", 'Z'},
        {"42 (x) (y) S 1 2", 'S'},
        {"42 ()) D 1", 'D'},
        {"42 ( ) ) ) t 1", 't'},
        {"42 (Xtigervnc) Z 1 42", 'Z'},
        {"42 (new\nline) X 0", 'X'},
    };
    for (const auto& [stat, state] : cases) {
        auto process = processFromStatus(42, goodStatus, stat);
        ASSERT_TRUE(process) << stat;
        EXPECT_EQ(process->state, state) << stat;
    }
}

TEST(ProcessFromStatus, RefusesMalformedTexts) {
    struct Case {
        const char* name;
        std::string status;
        std::string stat;
    };
    // Each case spoils one text and keeps the other good, so a refusal has a single cause.
    // 4294967296 is 2 to the 32nd, one more than 32 bits can hold, and must be refused rather than
    // wrap to 0, which is root's id.
    const Case cases[] = {
        {"no Uid line", "Name:\tx\nGid:\t0\t0\t0\t0\n", goodStat},
        {"empty status", "", goodStat},
        {"Uid with one field", "Uid:\t1000\n", goodStat},
        {"Uid with a word", "Uid:\troot\t0\t0\t0\n", goodStat},
        {"Uid negative", "Uid:\t-1\t0\t0\t0\n", goodStat},
        {"Uid past 32 bits", "Uid:\t4294967296\t0\t0\t0\n", goodStat},
        {"Uid glued to text", "Uid:\t0x\t0\t0\t0\n", goodStat},
        {"two Uid lines", "Uid:\t0\t0\t0\t0\nUid:\t1000\t1000\t1000\t1000\n", goodStat},
        {"Uid only inside another line", "Name:\tUid:\t0\t0\t0\t0\n", goodStat},
        {"stat without a closing parenthesis", goodStatus, "42 (Xtigervnc S 1 42"},
        {"stat without a name", goodStatus, "42 S 1 42"},
        {"stat of another pid", goodStatus, "43 (Xtigervnc) S 1 42"},
        {"stat without a pid", goodStatus, " (Xtigervnc) S 1 42"},
        {"stat ends after the name", goodStatus, "42 (Xtigervnc)"},
        {"stat ends after the state", goodStatus, "42 (Xtigervnc) S"},
        {"state of two letters", goodStatus, "42 (Xtigervnc) SS 1"},
        {"state no letter", goodStatus, "42 (Xtigervnc) ? 1"},
        {"no space before the state", goodStatus, "42 (Xtigervnc)S 1"},
        {"empty stat", goodStatus, ""},
        {"parenthesis before the name", goodStatus, "4)2 (x S 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(processFromStatus(42, c.status, c.stat), std::nullopt) << c.name;
}

// Reads to the end of the stream without asking for a size, which /proc files report as 0. A file
// that cannot be opened gives an empty text, which the parser refuses.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ProcessFromStatus, ReadsThisProcess) {
    auto process = processFromStatus(::getpid(), contentsOf("/proc/self/status"), contentsOf("/proc/self/stat"));
    ASSERT_TRUE(process);
    EXPECT_EQ(process->realUID, ::getuid());
    EXPECT_EQ(process->effectiveUID, ::geteuid());
    // The process is running at the moment it reads its own stat, hence R.
    EXPECT_EQ(process->state, 'R');
}

}  // namespace
}  // namespace vantely::screensharing
