/*
 * Feeds a console reader from a pipe and checks which lines come out, in what order, and how the
 * end of the input is told. Awaiting next gives a line or, at the end, no value; poll answers at
 * once. The console reads the pipe's descriptor, so both tests declare the pipe first and it is
 * destroyed last.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "Platform/Files/DescriptorIO.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkConsoleLine.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

/// A console over a pipe whose writing end the test holds.
struct ConsoleLineTestsPipe {
    int ends[2] = {-1, -1};
    ConsoleLineTestsPipe() { EXPECT_EQ(::pipe(ends), 0); }
    ~ConsoleLineTestsPipe() {
        end();
        ::close(ends[0]);
    }
    void write(const std::string& text) const { files::writeAll(ends[1], viewOf(text)); }
    void end() {
        if (ends[1] >= 0) ::close(ends[1]);
        // Marks the end as closed, so the destructor does not close the descriptor again after a
        // test has called this.
        ends[1] = -1;
    }
};

std::optional<std::string> consoleLineTestsNext(ConsoleLine& console) { return testing::runToEnd(console.next()); }

TEST(ConsoleLine, HandsOutLinesWithoutTheirLineFeedsThenTheEnd) {
    ConsoleLineTestsPipe input;
    {
        ConsoleLine console(input.ends[0]);
        input.write("first\n\nlast without line feed");
        // Without the end of input the last text, which has no line feed, could not be known to be
        // a whole line.
        input.end();
        EXPECT_EQ(consoleLineTestsNext(console), "first");
        EXPECT_EQ(consoleLineTestsNext(console), "");
        EXPECT_EQ(consoleLineTestsNext(console), "last without line feed");
        EXPECT_EQ(consoleLineTestsNext(console), std::nullopt);
        EXPECT_EQ(consoleLineTestsNext(console), std::nullopt);
        // At the end poll gives an empty line, because its empty optional means that nothing has
        // been typed yet.
        EXPECT_EQ(console.poll(), "");
    }
}

TEST(ConsoleLine, PollStartsOneReadAndKeepsItsLineForTheNextCaller) {
    ConsoleLineTestsPipe input;
    ConsoleLine console(input.ends[0]);
    EXPECT_EQ(console.poll(), std::nullopt);
    EXPECT_EQ(console.poll(), std::nullopt);
    input.write("typed\n");
    // The read that poll started delivers its line here; it is neither lost nor read twice.
    EXPECT_EQ(consoleLineTestsNext(console), "typed");
    input.end();
    EXPECT_EQ(consoleLineTestsNext(console), std::nullopt);
}

}  // namespace
}  // namespace vantely
