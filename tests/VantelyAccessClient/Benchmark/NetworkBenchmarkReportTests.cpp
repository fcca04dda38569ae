#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkReport.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

std::set<std::string> reportTestKeysOf(const coding::JSON& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

TEST(NetworkBenchmarkReport, AnEmptyReportDescribesThisMachineAndProgram) {
    const auto before = runtime::wallSeconds();
    const NetworkBenchmarkReport report(std::vector<NetworkBenchmarkResult>{});
    const auto after = runtime::wallSeconds();
    EXPECT_EQ(report.version(), 1);
    EXPECT_GE(report.createdAt().secondsSince1970, before);
    EXPECT_LE(report.createdAt().secondsSince1970, after);
    EXPECT_EQ(report.system(), defaults::operatingSystemVersion());
    EXPECT_EQ(report.configuration(), "release");
    EXPECT_EQ(report.applicationVersion(), defaults::applicationShortVersion());
    EXPECT_EQ(report.applicationBuild(), defaults::applicationBuildVersion());

    const auto json = coding::JSON::parse(textOf(report.encoded()));
    std::set<std::string> expected{"configuration", "createdAt", "results", "system", "version", "applicationVersion"};
    if (defaults::applicationBuildVersion()) expected.insert("applicationBuild");
    EXPECT_EQ(reportTestKeysOf(json), expected);
    EXPECT_EQ(json["results"], coding::JSON::array());
    EXPECT_EQ(coding::decode<NetworkBenchmarkReport>(json), report);
}

TEST(NetworkBenchmarkReport, WritesSortedKeysAndISODatesWithoutAFinalLineFeed) {
    NetworkBenchmarkResult result(NetworkBenchmarkPath::udp4, NetworkBenchmarkDate{1740821400});
    result.download = NetworkBenchmarkTransfer(1048576, 1.0, std::string(64, 'f'), {});
    NetworkBenchmarkReport report(
        {result, NetworkBenchmarkResult(NetworkBenchmarkPath::relay, NetworkBenchmarkDate{0})});
    const std::string text(textOf(report.encoded()));

    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\n  \"configuration\": \"release\""), std::string::npos) << text;
    EXPECT_LT(text.find("\"applicationVersion\""), text.find("\"version\""));
    if (defaults::applicationBuildVersion()) {
        EXPECT_LT(text.find("\"applicationBuild\""), text.find("\"version\""));
    }
    EXPECT_LT(text.find("\"download\""), text.find("\"path\""));
    EXPECT_NE(text.find("\"startedAt\": \"2025-03-01T09:30:00Z\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"startedAt\": \"1970-01-01T00:00:00Z\""), std::string::npos) << text;

    // Another JSON reader takes the file as it is, and finds every date as text.
    const auto checked =
        testing::runProcess({"python3", "-c",
                             "import json, re, sys\n"
                             "report = json.load(sys.stdin)\n"
                             "dates = [report['createdAt']] + [r['startedAt'] for r in report['results']]\n"
                             "pattern = re.compile(r'\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z\\Z')\n"
                             "print(len(dates), all(isinstance(d, str) and pattern.match(d) for d in dates),\n"
                             "      sorted(report['results'][1].keys()), end='')\n"},
                            text);
    EXPECT_EQ(checked.exitCode, 0);
    EXPECT_EQ(checked.output, "3 True ['idleRTTMilliseconds', 'path', 'stage', 'startedAt', 'status']");
}

TEST(NetworkBenchmarkReport, RefusesANumberJSONCannotHold) {
    NetworkBenchmarkResult result(NetworkBenchmarkPath::adaptive, NetworkBenchmarkDate{1740821400});
    result.elapsedMilliseconds = std::numeric_limits<double>::infinity();
    const NetworkBenchmarkReport report({result});
    EXPECT_THROW((void)report.encoded(), coding::EncodingError);
}

TEST(NetworkBenchmarkDate, ReadsAndWritesOnlyWholeSecondUTCText) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    const Case written[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1740821400, "2025-03-01T09:30:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : written) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(coding::encode(NetworkBenchmarkDate{c.seconds}), c.text);
        EXPECT_EQ(coding::decode<NetworkBenchmarkDate>(coding::JSON(c.text)), NetworkBenchmarkDate{c.seconds});
    }
    const coding::JSON refused[] = {
        "2025-03-01T09:30:00+00:00",
        "2025-03-01T09:30:00.5Z",
        "2025-03-01 09:30:00Z",
        "2025-02-29T00:00:00Z",
        "2025-03-01T24:00:00Z",
        "2025-3-01T09:30:00Z",
        "2025-03-01T09:30:00z",
        "",
        1740821400,
    };
    for (const auto& json : refused) {
        SCOPED_TRACE(json.dump());
        EXPECT_THROW(coding::decode<NetworkBenchmarkDate>(json), coding::DecodingError);
    }
}

}  // namespace
}  // namespace vantely
