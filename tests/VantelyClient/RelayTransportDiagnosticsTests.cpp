/*
 * Checks how relay transport counters are limited to the range 0 to 2^53 - 1, named, and written
 * as JSON. Diagnostics are built through relayDiagnostics from one fixed identifier and time, so
 * only the counter map varies. The earlier tests compare accessors, names and the exact text; the
 * last one sends one document per line to a Python child process and parses one reply line for
 * each. That test needs an interpreter at /usr/bin/python3.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "VantelyClient/RemoteRelayTransportDiagnostics.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using Relay = RemoteRelayTransportDiagnostics;
using RelayCounter = Relay::Counter;

// Parsed from lower case although the encoding writes upper case, so the expected JSON also shows
// that the text is produced from the value and not copied from the input.
const UUID relaySnapshotID = *UUID::parse("3c9a1e2b-7d4f-4a60-b851-92e0f3c4d5a6");
// 1700000000.25 s after the epoch: a fraction a double carries exactly.
const std::chrono::system_clock::time_point relayObservedAt{std::chrono::milliseconds(1'700'000'000'250)};

Relay relayDiagnostics(const std::map<RelayCounter, std::int64_t>& counters) {
    return Relay(relaySnapshotID, relayObservedAt, counters);
}

// The number passed to the constructor and the number that counters() must report for it.
struct RelayClampRow {
    const char* label;
    std::int64_t given;
    std::int64_t recorded;
};

TEST(RelayTransportDiagnostics, ClampsEveryCounterToWhatJSONCarriesExactly) {
    // Up to 2^53 - 1 a double holds each integer without sharing it with a neighbour; at 2^53 that
    // ends, because 2^53 + 1 rounds to the same double. The rows sit on and beyond both limits:
    // 9007199254740991 is kept, while one more is lowered to it.
    const RelayClampRow rows[] = {
        {"-5 raised to 0", -5, 0},
        {"the lowest integer raised to 0", std::numeric_limits<std::int64_t>::min(), 0},
        {"0 kept", 0, 0},
        {"2^53 - 1 kept", 9'007'199'254'740'991, 9'007'199'254'740'991},
        {"2^53 lowered to 2^53 - 1", std::int64_t{1} << 53, 9'007'199'254'740'991},
        {"2^60 lowered to 2^53 - 1", std::int64_t{1} << 60, 9'007'199'254'740'991},
        {"the highest integer lowered to 2^53 - 1", std::numeric_limits<std::int64_t>::max(), 9'007'199'254'740'991},
    };
    // The limited value is already visible through counters(), before any encoding, and is keyed
    // by the counter's name instead of its enumerator.
    for (const auto& row : rows)
        EXPECT_EQ(relayDiagnostics({{RelayCounter::creditWaits, row.given}}).counters(),
                  (Relay::Counters{{"creditWaits", row.recorded}}))
            << row.label;
}

struct RelayEncodingRow {
    const char* label;
    std::map<RelayCounter, std::int64_t> counters;
    const char* json;
};

TEST(RelayTransportDiagnostics, EncodesIdentifierTimeAndCountersInThatOrder) {
    // The comparison is on text, so key order, spacing and letter case all count. Counters come
    // out sorted by name: maximumAcknowledgementMicroseconds precedes protocolVersion although it
    // is declared last. Its -1 is written as 0, and counters that were not given are absent, not
    // zero.
    const RelayEncodingRow rows[] = {
        {"no counters",
         {},
         R"({"id":"3C9A1E2B-7D4F-4A60-B851-92E0F3C4D5A6","observedAt":1700000000.25,"counters":{}})"},
        {"counters keyed by name, only those given, clamped",
         {{RelayCounter::sentBytes, 4096},
          {RelayCounter::protocolVersion, 2},
          {RelayCounter::maximumAcknowledgementMicroseconds, -1}},
         R"({"id":"3C9A1E2B-7D4F-4A60-B851-92E0F3C4D5A6","observedAt":1700000000.25,)"
         R"("counters":{"maximumAcknowledgementMicroseconds":0,"protocolVersion":2,"sentBytes":4096}})"},
    };
    for (const auto& row : rows) EXPECT_EQ(relayDiagnostics(row.counters).encodedJSON(), row.json) << row.label;
    EXPECT_EQ(relayDiagnostics({}).id(), relaySnapshotID);
    // The time is stored in milliseconds and read back in seconds: 1700000000250 / 1000 =
    // 1700000000.25.
    EXPECT_EQ(relayDiagnostics({}).observedAt(), 1'700'000'000.25);
}

TEST(RelayTransportDiagnostics, NamesItsCountersAndKeysExactly) {
    // These stand in declaration order, because they are compared with the sequence from allCases.
    // Renaming, moving, adding or removing a counter fails the test.
    const std::vector<std::string> names{"protocolVersion",
                                         "windowChunks",
                                         "sendBytesPerSecond",
                                         "sendMessagesPerSecond",
                                         "sentBytes",
                                         "receivedBytes",
                                         "sentChunks",
                                         "receivedChunks",
                                         "acknowledgedChunks",
                                         "largestChunk",
                                         "pacingMicroseconds",
                                         "creditWaits",
                                         "outstandingBytes",
                                         "peakOutstandingBytes",
                                         "peakOutstandingChunks",
                                         "bufferedBytes",
                                         "peakBufferedBytes",
                                         "acknowledgementMicroseconds",
                                         "maximumAcknowledgementMicroseconds"};
    std::vector<std::string> declared;
    for (auto counter : allCases<RelayCounter>()) {
        declared.emplace_back(caseName(counter));
        // Going from counter to name and back must reach the same counter, which would fail for
        // one of two counters sharing a name.
        EXPECT_EQ(caseNamed<RelayCounter>(caseName(counter)), counter) << caseName(counter);
    }
    EXPECT_EQ(declared, names);
    // Counter and key names are matched with their exact letter case, as "ID" shows below for the
    // keys.
    EXPECT_EQ(caseNamed<RelayCounter>("SentBytes"), std::nullopt);
    EXPECT_EQ(caseNamed<RelayCounter>("sentbytes"), std::nullopt);
    EXPECT_EQ(caseNamed<Relay::CodingKey>("id"), Relay::CodingKey::id);
    EXPECT_EQ(caseNamed<Relay::CodingKey>("observedAt"), Relay::CodingKey::observedAt);
    EXPECT_EQ(caseNamed<Relay::CodingKey>("counters"), Relay::CodingKey::counters);
    EXPECT_EQ(caseNamed<Relay::CodingKey>("ID"), std::nullopt);
    EXPECT_EQ(caseNamed<Relay::CodingKey>("attempt"), std::nullopt);
}

// Python's own JSON reader sees the three keys in order, the identifier as
// a UUID, the time as a float and every counter as an exact integer.
TEST(RelayTransportDiagnostics, PythonReadsTheEncoding) {
    // Starts from the highest integer and subtracts the counter's own enumerator value, so the
    // inputs differ while each must still be lowered to 2^53 - 1.
    std::map<RelayCounter, std::int64_t> everyCounter;
    for (auto counter : allCases<RelayCounter>())
        everyCounter[counter] = std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(counter);
    // The empty map comes first and the full one second; the loop over the replies expects 0 and
    // then 19 counters in that same order.
    const std::vector<std::map<RelayCounter, std::int64_t>> inputs{{}, everyCounter};
    std::ostringstream documents;
    // The child reads one document per line, so this works only while the encoding itself contains
    // no line break.
    for (const auto& counters : inputs) documents << relayDiagnostics(counters).encodedJSON() << '\n';
    // The script reports the time as null unless Python parsed it as a float, and "exact" as true
    // only if the counters are integers equal to 2**53-1. For the empty document all() has nothing
    // to test and gives true, so both replies must say exact.
    const auto result =
        testing::runProcess({"/usr/bin/python3", "-c",
                             "import json,sys,uuid\n"
                             "for line in sys.stdin:\n"
                             "    d=json.loads(line)\n"
                             "    c=d['counters']\n"
                             "    print(json.dumps({'keys':list(d),'id':str(uuid.UUID(d['id'])),\n"
                             "        'observedAt':d['observedAt'] if type(d['observedAt']) is float else None,\n"
                             "        'counters':len(c),\n"
                             "        'exact':all(type(v) is int and v==2**53-1 for v in c.values())}))\n"},
                            documents.str());
    // Stops here on failure, since a child that failed leaves no dependable replies to parse.
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream replies(result.output);
    for (const std::size_t expectedCounters : {std::size_t{0}, std::size_t{19}}) {
        std::string line;
        // A missing reply must end the test before parse, which throws on empty text.
        ASSERT_TRUE(std::getline(replies, line)) << expectedCounters;
        const auto reply = nlohmann::json::parse(line);
        // A Python dict keeps insertion order, so this list is the order of the keys in the
        // document.
        EXPECT_EQ(reply.at("keys").get<std::vector<std::string>>(),
                  (std::vector<std::string>{"id", "observedAt", "counters"}));
        // Python's UUID type writes lower case, which is why this differs from the upper case in
        // the encoded text.
        EXPECT_EQ(reply.at("id").get<std::string>(), "3c9a1e2b-7d4f-4a60-b851-92e0f3c4d5a6");
        EXPECT_EQ(reply.at("observedAt"), 1'700'000'000.25);
        EXPECT_EQ(reply.at("counters").get<std::size_t>(), expectedCounters);
        EXPECT_TRUE(reply.at("exact").get<bool>());
    }
}

}  // namespace
}  // namespace vantely
