/*
 * Runs command lines through MappingServiceOptions::parse and compares the outcome with a table of
 * rows. The rows show that the role is required, that the order of arguments is free, and that the
 * idle time defaults to 30 seconds and must lie between 1 and 3600. A bad command line yields no
 * options at all.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkMapping/MappingServiceOptions.hpp"

namespace vantely {
namespace {

using std::chrono::seconds;

struct MappingOptionsRow {
    const char* label;
    std::vector<std::string> arguments;
    // Nothing: a usage error.
    std::optional<MappingServiceOptions> expected;
};

MappingServiceOptions mappingOptionsOf(MappingClientRole role, bool foreground, seconds idleExit) {
    MappingServiceOptions options;
    options.role = role;
    options.foreground = foreground;
    options.idleExit = idleExit;
    return options;
}

TEST(MappingServiceOptionsTest, ParsesTheCommandLine) {
    // The idle time is tried on both sides of each limit: 1 and 3600 pass, 0 and 3601 do not.
    // "30s" shows that leading digits are not enough.
    const MappingOptionsRow rows[] = {
        {"worker with defaults", {"--role", "worker"}, mappingOptionsOf(MappingClientRole::worker, false, seconds(30))},
        {"app in the foreground, shortest idle time",
         {"--foreground", "--role", "app", "--idle-exit-seconds", "1"},
         mappingOptionsOf(MappingClientRole::app, true, seconds(1))},
        {"longest idle time", {"--idle-exit-seconds", "3600", "--role", "app"},
         mappingOptionsOf(MappingClientRole::app, false, seconds(3600))},
        {"no arguments", {}, std::nullopt},
        {"no role", {"--foreground"}, std::nullopt},
        {"role without value", {"--role"}, std::nullopt},
        {"role in another case", {"--role", "App"}, std::nullopt},
        {"unknown role", {"--role", "window"}, std::nullopt},
        {"unknown argument", {"--role", "app", "--verbose"}, std::nullopt},
        {"idle time zero", {"--role", "app", "--idle-exit-seconds", "0"}, std::nullopt},
        {"idle time over an hour", {"--role", "app", "--idle-exit-seconds", "3601"}, std::nullopt},
        {"idle time not a number", {"--role", "app", "--idle-exit-seconds", "30s"}, std::nullopt},
        {"idle time negative", {"--role", "app", "--idle-exit-seconds", "-5"}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto parsed = MappingServiceOptions::parse(row.arguments);
        // This must hold before the fields are compared, as the expected options are dereferenced
        // below. A mismatch ends the test, so later rows are not run.
        ASSERT_EQ(parsed.has_value(), row.expected.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->role, row.expected->role);
        EXPECT_EQ(parsed->foreground, row.expected->foreground);
        EXPECT_EQ(parsed->idleExit, row.expected->idleExit);
    }
}

}  // namespace
}  // namespace vantely
