/*
 * Checks how log lines travel from a logger to whichever sink is installed, and to the system log
 * when there is none. A scoped sink takes over for its lifetime and then gives way to the one
 * before it. Message, subsystem and category are plain text throughout, even when they look like
 * format strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Log/SystemLog.hpp"

namespace vantely::logging {
namespace {

/// A sink that keeps what it receives.
struct KeptLogLines {
    std::vector<LogLine> lines;
    // The sink refers to this object, so the object must outlive the scope that installs it and
    // must not be moved meanwhile.
    LogSink sink() {
        return [this](const LogLine& line) { lines.push_back(line); };
    }
};

TEST(SystemLogTest, ASinkReceivesEachLineWithItsSubsystemCategoryAndLevel) {
    KeptLogLines kept;
    ScopedLogSink scoped(kept.sink());
    const SystemLogger logger("app.vantely.link", "worker");
    logger.info("started");
    logger.error("failed code=512");
    SystemLogger("app.vantely.link", "app").info("");
    EXPECT_EQ(kept.lines, (std::vector<LogLine>{{"app.vantely.link", "worker", LogLevel::info, "started"},
                                                {"app.vantely.link", "worker", LogLevel::error, "failed code=512"},
                                                {"app.vantely.link", "app", LogLevel::info, ""}}));
}

TEST(SystemLogTest, NestedSinksGiveBackTheOneTheyReplaced) {
    KeptLogLines outer, inner;
    const SystemLogger logger("subsystem", "category");
    {
        ScopedLogSink outerScope(outer.sink());
        logger.info("outer 1");
        {
            ScopedLogSink innerScope(inner.sink());
            logger.info("inner");
        }
        // The inner scope has ended, so this line must reach the outer sink again and not the
        // inner one.
        logger.info("outer 2");
    }
    auto messages = [](const KeptLogLines& kept) {
        std::vector<std::string> texts;
        for (const auto& line : kept.lines) texts.push_back(line.message);
        return texts;
    };
    EXPECT_EQ(messages(outer), (std::vector<std::string>{"outer 1", "outer 2"}));
    EXPECT_EQ(messages(inner), (std::vector<std::string>{"inner"}));
}

// Text that a format function would read as conversions, and a zero byte.
const std::string formatLikeMessage = std::string("%s%n%x %99999d %") + '\0' + "after";

TEST(SystemLogTest, AMessageIsLoggedLiterallyNeverAsAFormat) {
    KeptLogLines kept;
    ScopedLogSink scoped(kept.sink());
    SystemLogger("%s", "%n").error(formatLikeMessage);
    ASSERT_EQ(kept.lines.size(), 1u);
    // Comparing the whole string also shows that the zero byte does not cut the message off before
    // "after".
    EXPECT_EQ(kept.lines[0], (LogLine{"%s", "%n", LogLevel::error, formatLikeMessage}));
}

TEST(SystemLogTest, FormatLikeTextReachesTheSystemLogWithoutHarm) {
    // No sink: this goes to syslog(3). Only the absence of a crash is judged.
    const SystemLogger logger("%s%n", "%n%s");
    logger.info(formatLikeMessage);
    logger.error(std::string(8192, '%'));
}

}  // namespace
}  // namespace vantely::logging
