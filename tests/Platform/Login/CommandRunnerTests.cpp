/*
 * Runs real programs through runCommand and compares the exit code, the captured standard output
 * and the time-out flag with what is expected. A table of short commands shares one check;
 * separate tests cover long output, the time limit and a program that does not exist. The programs
 * come from the host, so sh, cat, head and printf must be on PATH and /proc must be mounted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Login/CommandRunner.hpp"

namespace vantely::login {
namespace {

struct CommandCase {
    const char* label;
    std::vector<std::string> argv;
    int exitCode;
    std::string output;
};

class CommandRunTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandRunTest, ReportsTheExitAndTheStandardOutput) {
    CommandResult result = runCommand(GetParam().argv);
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    EXPECT_EQ(result.output, GetParam().output);
    EXPECT_FALSE(result.timedOut);
}

// No shell stands between: `$HOME` and `*` arrive literally, and printf repeats `%s|` for each of
// the three words. cat ends at once only if its input is at end of file.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandRunTest,
    ::testing::Values(CommandCase{"success", {"true"}, 0, ""}, CommandCase{"failure", {"false"}, 1, ""},
                      CommandCase{"anExitStatusWithOutput", {"sh", "-c", "printf 'a b\\n'; exit 7"}, 7, "a b\n"},
                      CommandCase{"standardErrorIsNotOutput", {"sh", "-c", "echo noise >&2; printf kept"}, 0, "kept"},
                      CommandCase{"noStandardInput", {"cat"}, 0, ""},
                      CommandCase{"argumentsPassUnparsed", {"printf", "%s|", "a b", "$HOME", "*"}, 0, "a b|$HOME|*|"},
                      CommandCase{"endedBySignal", {"sh", "-c", "kill -TERM $$"}, 128 + 15, ""},
                      // Only the first descriptors past the standard streams are looked at: enough to catch a leak.
                      CommandCase{"inheritsNoDescriptor",
                                  {"sh", "-c",
                                   "for fd in 3 4 5 6 7 8 9; do "
                                   "[ -e /proc/$$/fd/$fd ] && echo $fd; done; :"},
                                  0,
                                  ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CommandRunnerTest, KeepsTheFirst64KiBOfALongOutputAndReadsTheRest) {
    // 1 MiB is 16 times the limit; head can exit with 0 only if the surplus is read too.
    CommandResult result = runCommand({"head", "-c", "1048576", "/dev/zero"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.output, std::string(commandOutputLimit, '\0'));
}

TEST(CommandRunnerTest, KillsACommandAndWhatItStartedAtTheLimit) {
    // A short limit stands for commandTimeLimit; the command would run 30 s.
    const auto began = std::chrono::steady_clock::now();
    // sleep inherits the shell's output, so killing the shell alone would leave the pipe open for
    // 30 s.
    CommandResult result = runCommand({"sh", "-c", "sleep 30; echo late"}, std::chrono::milliseconds(200));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, 128 + 9);
    EXPECT_EQ(result.output, "");
}

TEST(CommandRunnerTest, AProgramThatIsNotThereCannotBeStarted) {
    // The error code is compared too, which EXPECT_THROW could not do.
    try {
        runCommand({"no-such-program-anywhere"});
        FAIL() << "started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(CommandRunnerTest, TheLimitsAreFiveSecondsAnd64KiB) {
    EXPECT_EQ(commandTimeLimit, std::chrono::seconds(5));
    EXPECT_EQ(commandOutputLimit, 65536u);
}

}  // namespace
}  // namespace vantely::login
