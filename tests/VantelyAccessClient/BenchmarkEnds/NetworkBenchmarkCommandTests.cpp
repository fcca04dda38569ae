/*
 * Runs the benchmark command in-process, from its arguments to its exit status, and compares the
 * console lines, the files and the use of its host and client with what is expected. A rig
 * supplies pipes for the console, a temporary folder, a fake host and client and a wall clock that
 * can jump. The order is fixed: feed() fills and ends the input, run() executes the command and
 * ends the output, and lines() then reads it. A table covers argument, link and prompt cases;
 * separate tests cover the clock, reports, new files and summaries.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Files/DescriptorIO.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkCommand.hpp"
#include "tests/VantelyAccessClient/Benchmark/NetworkBenchmarkLinkTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

// Four entries: the literals of the `run` line are joined into one string. Rows refer to the whole
// block as "@usage".
const std::vector<std::string> commandTestsUsage = {
    "vantely-link --network-benchmark host [--link-file NEW_FILE]",
    "vantely-link --network-benchmark run [--link-file FILE] [--output REPORT.json] "
    "[--path all|relay|udp4|udp6|mappedTCP|localTCP|adaptive] [--mib 1...32]",
    "vantely-link --network-benchmark validate [--link-file FILE] [--output REPORT.json] [--mib 1...32]",
    "Omit --link-file to paste a link on stdin. Never pass private links as command arguments."};
const std::string commandTestsPrompt = "Paste the private benchmark link, then press Return:";
const std::string commandTestsReady =
    "Validation channel ready. Commands: all, relay, udp4, udp6, mappedTCP, localTCP, adaptive, status, quit.";

/// One command run against pipes for its console, a fake host and client
/// and a folder of its own; "@link", "@out" and "@text" in arguments and
/// lines stand for the link file, the report and the link's text.
class CommandTestsRig {
public:
    CommandTestsRig() {
        EXPECT_EQ(::pipe(inputPipe_), 0);
        EXPECT_EQ(::pipe(outputPipe_), 0);
        // The command reads its input through this object, which works on the read end of the
        // input pipe.
        console_ = std::make_unique<ConsoleLine>(inputPipe_[0]);
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a literal.
        char pattern[] = "/tmp/benchmark-command-XXXXXX";
        folder_ = ::mkdtemp(pattern);
    }
    // Ends the input first, so that a pending read sees the end, then destroys the console before
    // closing the descriptor it reads from. The checks for -1 skip the ends that feed() and run()
    // have already closed; closing a number twice could hit a descriptor opened since.
    ~CommandTestsRig() {
        if (inputPipe_[1] >= 0) ::close(inputPipe_[1]);
        console_.reset();
        ::close(inputPipe_[0]);
        if (outputPipe_[1] >= 0) ::close(outputPipe_[1]);
        ::close(outputPipe_[0]);
        std::filesystem::remove_all(folder_);
    }

    // The order of these members matters: members are initialised as declared, and `setUp` needs
    // `createdAt`, `link` needs `setUp`, and `linkText` needs `link`.
    const std::int64_t createdAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    testing::BenchmarkHostSetUp setUp{createdAt};
    // Signatures differ each time: one link for the whole run.
    const NetworkBenchmarkLink link = setUp.link({});
    const std::string linkText = link.text();
    std::filesystem::path folder_;
    // Raised by the fakes below. A table row checks that stops equal opens and closes equal
    // clients made, whichever way the command ended.
    int hostsOpened = 0, hostsStopped = 0, clientsMade = 0, clientsClosed = 0;
    /// Seconds after `createdAt` that the wall clock reads from reading `laterFrom` on (0 is the first).
    std::int64_t laterSeconds = 0;
    // Counts readings from 0. With the default of 1, the first reading gives `createdAt` and the
    // second and later ones give `createdAt + laterSeconds`.
    int laterFrom = 1;
    std::vector<NetworkBenchmarkPath> tested;

    /// Puts `input` on the command's standard input and ends it there.
    void feed(const std::string& input) {
        // The whole input is written before run() starts the command, so it has to be short enough
        // for the pipe to hold. Call this once: the write end is closed afterwards, which is how
        // the command sees the end of its input.
        files::writeAll(inputPipe_[1], viewOf(substituted(input)));
        ::close(inputPipe_[1]);
        inputPipe_[1] = -1;
    }

    // Replaces a mark only when it is the entire string; a mark inside a longer text is left as it
    // is.
    std::string substituted(std::string text) const {
        for (auto [mark, value] : {std::pair<std::string, std::string>{"@link", (folder_ / "link.txt").string()},
                                   {"@out", (folder_ / "report.json").string()},
                                   {"@text", linkText}}) {
            if (text == mark) return value;
        }
        return text;
    }

    // Works once per rig. It returns after the command has ended, and then closes the write end of
    // the output so that lines() meets an end instead of waiting for more.
    std::int32_t run(std::vector<std::string> arguments, TransportTestPolicy policy) {
        for (auto& argument : arguments) argument = substituted(argument);
        auto running = NetworkBenchmarkCommand::run(arguments, policy, environment());
        std::int32_t status = testing::runToEnd(std::move(running));
        ::close(outputPipe_[1]);
        outputPipe_[1] = -1;
        return status;
    }

    // Call after run(). Reading empties the pipe, so a second call would return no lines.
    std::vector<std::string> lines() const {
        Bytes bytes = files::readUpTo(outputPipe_[0], 1 << 20);
        std::vector<std::string> out;
        std::string text(textOf(bytes));
        for (std::size_t start = 0; start < text.size();) {
            auto end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

private:
    // The fakes capture the rig itself, so it must stay alive until the command has ended; run()
    // sees to that by waiting.
    NetworkBenchmarkCommand::Environment environment() {
        NetworkBenchmarkCommand::Environment environment;
        environment.console = {outputPipe_[1], console_.get()};
        environment.openHost = [this](URL url, TransportTestPolicy,
                                      auto) -> runtime::asio::awaitable<NetworkBenchmarkCommand::Host> {
            // Whatever the arguments, the command must open its host at an https service.
            EXPECT_EQ(url.absoluteString().rfind("https://", 0), 0u);
            ++hostsOpened;
            // Hands out the one stored link. A newly signed one would differ from the text that
            // the tests compare with.
            co_return NetworkBenchmarkCommand::Host{[this] { return link; }, [] { return false; },
                                                    [this]() -> runtime::asio::awaitable<void> {
                                                        ++hostsStopped;
                                                        co_return;
                                                    }};
        };
        environment.makeClient = [this](NetworkBenchmarkLink, URL, TransportTestPolicy) {
            ++clientsMade;
            return NetworkBenchmarkCommand::Client{
                [this](NetworkBenchmarkPath path, NetworkBenchmarkOptions,
                       NetworkBenchmarkCommand::Progress) -> runtime::asio::awaitable<NetworkBenchmarkResult> {
                    // Notes the path and reports a pass at once, without transfer figures, which
                    // is why the summaries expected below show dashes in place of speeds.
                    tested.push_back(path);
                    NetworkBenchmarkResult result(path, NetworkBenchmarkDate::now());
                    result.status = NetworkBenchmarkResult::passed;
                    co_return result;
                },
                [this] { ++clientsClosed; }};
        };
        // The counter is shared, so copies of this callable continue one count of readings instead
        // of each starting at 0.
        environment.now = [this, readings = std::make_shared<int>(0)] {
            auto seconds = createdAt + ((*readings)++ >= laterFrom ? laterSeconds : 0);
            return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
        };
        // Durations run on the real clock; only the wall clock above is under the test's control.
        environment.clock = runtime::Clock::continuous();
        return environment;
    }

    // The value -1 marks an end that is not open, both before the constructor runs and after
    // feed() or run() has closed it.
    int inputPipe_[2] = {-1, -1};
    int outputPipe_[2] = {-1, -1};
    std::unique_ptr<ConsoleLine> console_;
};

struct CommandTestsRow {
    const char* name;
    std::vector<std::string> arguments;
    // "@text" stands for the link followed by a line feed, as if pasted and confirmed with Return.
    std::string input;
    /// Bytes of the link file: the link's text, then line feeds up to this size.
    std::size_t linkFileBytes = 0;
    // In the table 64 goes with the usage lines, 1 with a "Benchmark stopped" line, and 0 with a
    // normal end, including help asked for alone.
    std::int32_t status = 0;
    /// "@usage" stands for the four usage lines.
    std::vector<std::string> lines;
    TransportTestPolicy policy = TransportTestPolicy::defaultPolicy();
};

// Several rows fix an order of checks. "restriction" prints the test restrictions before its bad
// option is refused. "mibLetter" prompts for the link before the usage, so the link is asked for
// before the value is judged; 33 is a number out of range and gives `limit`, while "8a" is no
// number and gives the usage. The link file may have 8194 bytes, and 8195 are refused. The host
// stops at the end of its input just as it does on Return.
const std::vector<CommandTestsRow> commandTestsRows = {
    {"noArguments", {}, "", 0, 64, {"@usage"}},
    {"loneHelp", {"--help"}, "", 0, 0, {"@usage"}},
    {"helpWithMore", {"--help", "run"}, "", 0, 64, {"@usage"}},
    {"runHelp", {"run", "--help"}, "", 0, 64, {"@usage"}},
    {"optionWithoutValue", {"run", "--path"}, "", 0, 64, {"@usage"}},
    {"optionTwice", {"run", "--mib", "1", "--mib", "2"}, "", 0, 64, {"@usage"}},
    {"unknownName", {"host", "--bogus", "x"}, "", 0, 64, {"@usage"}},
    {"hostIgnoresOutput",
     {"host", "--output", "x"},
     "",
     0,
     0,
     {"@text", "Synthetic network tests only. Press Return to revoke the link and stop."}},
    {"hostStopsOnReturn",
     {"host"},
     "\n",
     0,
     0,
     {"@text", "Synthetic network tests only. Press Return to revoke the link and stop."}},
    {"hostSavesTheLink",
     {"host", "--link-file", "@out"},
     "",
     0,
     0,
     {"Private test link saved. Share its contents with the tester.",
      "Synthetic network tests only. Press Return to revoke the link and stop."}},
    {"restriction",
     {"run", "--bogus", "x"},
     "",
     0,
     64,
     {"Test restrictions: direct TCP allowed, direct UDP disabled. Relay remains available.", "@usage"},
     {true, false}},
    {"mibZero", {"run", "--mib", "0"}, "@text", 0, 1, {commandTestsPrompt, "Benchmark stopped: limit."}},
    {"mibAbove", {"run", "--mib", "33"}, "@text", 0, 1, {commandTestsPrompt, "Benchmark stopped: limit."}},
    {"mibLetter", {"run", "--mib", "8a"}, "@text", 0, 64, {commandTestsPrompt, "@usage"}},
    {"linkFileLargest",
     {"validate", "--link-file", "@link", "--output", "@out"},
     "",
     8194,
     0,
     {commandTestsReady, "test> "}},
    {"linkFileTooLong",
     {"validate", "--link-file", "@link", "--output", "@out"},
     "",
     8195,
     1,
     {"Benchmark stopped: invalidLink."}},
    {"pasteAtEnd", {"run"}, "", 0, 1, {commandTestsPrompt, "Benchmark stopped: invalidLink."}},
    {"existingLinkFile",
     {"host", "--link-file", "@link"},
     "",
     10,
     1,
     {"The link file exists. Name a new file with --link-file.", "Benchmark stopped: unavailable."}},
    {"validateQuit",
     {"validate", "--link-file", "@link", "--output", "@out"},
     "quit\n",
     100,
     0,
     {commandTestsReady, "test> "}},
    {"validateUnknown",
     {"validate", "--link-file", "@link", "--output", "@out"},
     "bogus\n",
     100,
     0,
     {commandTestsReady, "test> ",
      "Unknown test. Use all, relay, udp4, udp6, mappedTCP, localTCP, adaptive, status, or quit.", "test> "}},
};

class NetworkBenchmarkCommandRows : public ::testing::TestWithParam<CommandTestsRow> {};

TEST_P(NetworkBenchmarkCommandRows, WritesItsLinesAndEndsWithItsStatus) {
    const CommandTestsRow& row = GetParam();
    CommandTestsRig used;
    // Adds the line feed here because the mark's own replacement in feed() would be the bare link.
    used.feed(row.input == "@text" ? used.linkText + "\n" : row.input);
    if (row.linkFileBytes > 0) {
        std::string content = used.linkText;
        // Pads the file to the row's size but never cuts the link: a row with 8194 gets line feeds
        // up to that size, while a size below the link's length, such as 10, leaves the link
        // whole.
        content.resize(std::max(row.linkFileBytes, content.size()), '\n');
        std::ofstream(used.folder_ / "link.txt", std::ios::binary) << content;
    }
    std::int32_t status = used.run(row.arguments, row.policy);
    std::vector<std::string> expected;
    for (const auto& line : row.lines) {
        // One mark grows into four expected lines, so the list compared can be longer than the
        // row's.
        if (line == "@usage")
            expected.insert(expected.end(), commandTestsUsage.begin(), commandTestsUsage.end());
        else
            expected.push_back(used.substituted(line));
    }
    EXPECT_EQ(used.lines(), expected);
    EXPECT_EQ(status, row.status);
    // Holds for failed rows too: a host that was opened must be stopped and a client that was made
    // must be closed.
    EXPECT_EQ(used.hostsStopped, used.hostsOpened);
    EXPECT_EQ(used.clientsClosed, used.clientsMade);
    // Picks out the host run that saves its link to "@out"; the file must hold the link and one
    // line feed. In the other rows no path was tested, so no report may appear, even where
    // `--output` names one.
    if (row.arguments.size() == 3 && row.arguments[1] == "--link-file" && row.arguments[2] == "@out") {
        std::ifstream saved(used.folder_ / "report.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), used.linkText + "\n");
    } else {
        EXPECT_FALSE(std::filesystem::exists(used.folder_ / "report.json"));
    }
}

// The row's name becomes part of the test's name, so it must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, NetworkBenchmarkCommandRows, ::testing::ValuesIn(commandTestsRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkBenchmarkCommand, StatusNeverShowsNegativeSeconds) {
    CommandTestsRig rig;
    rig.feed("status\n");
    std::ofstream(rig.folder_ / "link.txt") << rig.linkText;
    // The first reading still lies at the link's creation, so the command starts. Later ones lie
    // 700 s on, when the link's time has run out; the remainder must then be shown as 0, and no
    // further prompt follows.
    rig.laterSeconds = 700;
    auto status = rig.run({"validate", "--link-file", "@link", "--output", "@out"}, {});
    EXPECT_EQ(rig.lines(),
              (std::vector<std::string>{commandTestsReady, "test> ", "Link remaining: 0 seconds. 0 recorded tests."}));
    EXPECT_EQ(status, 0);
}

TEST(NetworkBenchmarkCommand, NamesTheDefaultReportAtTheStart) {
    CommandTestsRig rig;
    rig.feed("");
    std::ofstream(rig.folder_ / "link.txt") << rig.linkText;
    rig.laterSeconds = 5;
    // Readings 0 and 1 give `createdAt`, and from the third on the clock is 5 s ahead. The name
    // expected below carries `createdAt`, so a name chosen only when saving would end in
    // `createdAt + 5` and fail.
    rig.laterFrom = 2;
    auto previous = std::filesystem::current_path();
    // The default report name is relative, so the command has to run inside the rig's folder for
    // the clean-up to catch the file. The working directory belongs to the whole process and is
    // put back before the checks.
    std::filesystem::current_path(rig.folder_);
    auto status = rig.run({"run", "--link-file", "@link", "--path", "relay"}, {});
    std::filesystem::current_path(previous);
    const std::string name = "vantely-benchmark-" + std::to_string(rig.createdAt) + ".json";
    EXPECT_EQ(rig.lines(),
              (std::vector<std::string>{"relay: passed, upload \u2014 Mbps, download \u2014 Mbps, routing unknown",
                                        "Report saved to " + name + "."}));
    EXPECT_TRUE(std::filesystem::exists(rig.folder_ / name));
    EXPECT_EQ(rig.tested, std::vector<NetworkBenchmarkPath>{NetworkBenchmarkPath::relay});
    EXPECT_EQ(status, 0);
}

TEST(NetworkBenchmarkCommand, RunsEveryPathInOrderAndSavesTheReportAfterEach) {
    CommandTestsRig rig;
    rig.feed("");
    std::ofstream(rig.folder_ / "link.txt") << rig.linkText;
    auto status = rig.run({"run", "--link-file", "@link", "--output", "@out"}, {});
    std::vector<std::string> expected;
    // The expected order is that of allCases, so a newly added path is expected here without a
    // change to the test.
    for (auto path : allCases<NetworkBenchmarkPath>())
        expected.push_back(std::string(caseName(path)) +
                           ": passed, upload \u2014 Mbps, download \u2014 Mbps, routing unknown");
    // One closing line names the report, however many paths were tested.
    expected.push_back("Report saved to " + rig.substituted("@out") + ".");
    EXPECT_EQ(rig.lines(), expected);
    auto every = allCases<NetworkBenchmarkPath>();
    EXPECT_EQ(rig.tested, std::vector<NetworkBenchmarkPath>(every.begin(), every.end()));
    EXPECT_TRUE(std::filesystem::exists(rig.folder_ / "report.json"));
    EXPECT_EQ(status, 0);
}

TEST(NetworkBenchmarkCommand, WritesANewFileForTheOwnerAloneAndNeverThroughALink) {
    CommandTestsRig rig;
    // With a mask of 0 the system removes no permission bits, so the mode checked below is the one
    // writeNewFile asked for; a usual mask could hide a wider one. The mask is process-wide and is
    // restored straight after the call.
    auto previousMask = ::umask(0);
    const std::string fresh = (rig.folder_ / "fresh").string();
    NetworkBenchmarkCommand::writeNewFile(viewOf("link\n"), fresh);
    ::umask(previousMask);
    EXPECT_EQ(std::filesystem::status(fresh).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string pointer = (rig.folder_ / "pointer").string();
    // The link points at a file that does not exist. Creating a file through it would make that
    // target appear, so the name must be refused although nothing is there to overwrite.
    std::filesystem::create_symlink(rig.folder_ / "absent", pointer);
    EXPECT_THROW(NetworkBenchmarkCommand::writeNewFile(viewOf("link\n"), pointer), NetworkBenchmarkFailure);
    // The exception alone is not enough: the target must not have been created before the refusal.
    EXPECT_FALSE(std::filesystem::exists(rig.folder_ / "absent"));
}

TEST(NetworkBenchmarkCommand, SummarisesAResultWithoutTransfersWithEmDashes) {
    // Just the error is set below, so "failed" in the line is the status a new result starts with.
    // The error's name follows in brackets, and the missing speeds become em dashes.
    NetworkBenchmarkResult result(NetworkBenchmarkPath::udp4, NetworkBenchmarkDate::now());
    result.error = NetworkBenchmarkError::timedOut;
    EXPECT_EQ(NetworkBenchmarkCommand::summaryLine(result),
              "udp4: failed (timedOut), upload \u2014 Mbps, download \u2014 Mbps, routing unknown");
}

}  // namespace
}  // namespace vantely
