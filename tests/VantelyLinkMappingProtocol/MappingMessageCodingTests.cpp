/*
 * Pins down the JSON form of commands and replies in both directions. Tables of whole documents go
 * through expectDecoding, which expects either an exact message or a DecodingError, and in some
 * rows the exact text of that error. Other tests compare encoded output with its literal form and
 * send messages through encoding and back. The last two work at the byte limits of
 * MappingServiceConfiguration, with padded and with deeply nested documents.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"
#include "tests/VantelyLinkMappingProtocol/MappingWireSamples.hpp"

namespace vantely {
namespace {

using coding::DecodingError;
using mapping_wire_testing::demandID;
using mapping_wire_testing::emptySnapshot;
using mapping_wire_testing::fullSnapshot;

// Compared letter for letter, so a change of wording in the decoder shows up here.
constexpr const char* messageOneKeyText = "Invalid number of keys found, expected one.";
constexpr const char* messageHello = R"({"hello":{"version":1,"role":"app","policy":{"systemFallback":false}}})";

/// A row decodes to `expected`, or fails (with exactly `failureText` when one is given).
template <class Message>
struct DecodingRow {
    const char* label;
    std::string document;
    std::optional<Message> expected;
    const char* failureText = nullptr;
};

// The message type is deduced from the row and the decoder together, so a row can't be run against
// the decoder of another message.
template <class Message>
void expectDecoding(const DecodingRow<Message>& row, Message (*decode)(std::string_view)) {
    SCOPED_TRACE(row.label);
    if (row.expected) {
        EXPECT_EQ(decode(row.document), *row.expected);
        return;
    }
    // Only a DecodingError counts as a refusal. An exception of another type leaves this function
    // and fails the test, and a decode that returns is reported by the line after it.
    try {
        (void)decode(row.document);
        ADD_FAILURE() << "decoded";
    } catch (const DecodingError& error) {
        if (row.failureText) {
            EXPECT_STREQ(error.what(), row.failureText);
        }
    }
}

std::string declareDocument(const std::string& generation, const std::string& demand) {
    return R"({"declare":{"generation":)" + generation + R"(,"demands":[)" + demand + "]}}";
}

// The port is text for the same reason, and the family is fixed, so demands built here are
// expected back as ipv6.
std::string demandDocument(const std::string& id, const std::string& transport, const std::string& port) {
    return R"({"id":")" + id + R"(","transport":")" + transport + R"(","port":)" + port + R"(,"family":"ipv6"})";
}

MappingCommand declareCommand(std::uint64_t generation, std::vector<MappingDemandSpec> demands) {
    return {MappingCommand::Declare{generation, std::move(demands)}};
}

// The text form of demandID(10): the last byte is 0x0A, which is 10.
const std::string upperID = "00000000-0000-0000-0000-00000000000A";

TEST(MappingCommandCoding, DecodesOrRefusesWholeDocuments) {
    const MappingCommand status{MappingCommand::Status{}};
    const MappingCommand hello{MappingCommand::Hello{1, MappingClientRole::app, {false}}};
    // The counterpart of demandDocument(upperID, "udp", port), differing from row to row in the
    // port alone.
    const auto demand = [](std::uint16_t port) {
        return MappingDemandSpec{demandID(10), MappingTransport::udp, port, MappingFamily::ipv6};
    };
    // A command has exactly one known case key: members of other names are ignored, while none or
    // two are refused before their contents matter, as the incomplete hello beside status shows.
    // The numbers sit at the edges of their types. 9007199254740993 is 2^53+1, which a double
    // can't hold, so reading it through one would give another generation. Port 65536 cut to 16
    // bits would turn into 0, and -1 into 65535, so both must be refused and not converted.
    const DecodingRow<MappingCommand> rows[] = {
        {"status", R"({"status":{}})", status},
        {"status with stray members", R"({"status":{"x":1}})", status},
        {"status beside a member of another name", R"({"status":{},"other":1})", status},
        {"status null", R"({"status":null})", std::nullopt},
        {"status a number", R"({"status":5})", std::nullopt},
        {"hello and status", R"({"hello":{},"status":{}})", std::nullopt, messageOneKeyText},
        {"empty object", "{}", std::nullopt, messageOneKeyText},
        {"case key in other letter case", R"({"Status":{}})", std::nullopt, messageOneKeyText},
        {"an array", "[]", std::nullopt},
        {"not JSON", R"({"status":{})", std::nullopt},
        {"trailing bytes", R"({"status":{}} x)", std::nullopt},
        {"hello", messageHello, hello},
        {"hello of the worker, any version",
         R"({"hello":{"version":-1,"role":"worker","policy":{"systemFallback":true}}})",
         MappingCommand{MappingCommand::Hello{-1, MappingClientRole::worker, {true}}}},
        {"role in other letter case", R"({"hello":{"version":1,"role":"App","policy":{"systemFallback":false}}})",
         std::nullopt},
        {"policy null", R"({"hello":{"version":1,"role":"app","policy":null}})", std::nullopt},
        {"fallback as text", R"({"hello":{"version":1,"role":"app","policy":{"systemFallback":"true"}}})",
         std::nullopt},
        {"version beyond 64 bits",
         R"({"hello":{"version":9223372036854775808,"role":"app","policy":{"systemFallback":false}}})", std::nullopt},
        {"empty declare", declareDocument("0", ""), declareCommand(0, {})},
        {"generation 2^64-1", declareDocument("18446744073709551615", ""), declareCommand(18446744073709551615ull, {})},
        {"generation above 2^53", declareDocument("9007199254740993", ""), declareCommand(9007199254740993ull, {})},
        {"generation -1", declareDocument("-1", ""), std::nullopt},
        {"generation 2^64", declareDocument("18446744073709551616", ""), std::nullopt},
        {"generation with a fraction", declareDocument("1.0", ""), std::nullopt},
        {"demands null", R"({"declare":{"generation":1,"demands":null}})", std::nullopt},
        {"demands missing", R"({"declare":{"generation":1}})", std::nullopt},
        {"port 65535", declareDocument("2", demandDocument(upperID, "udp", "65535")),
         declareCommand(2, {demand(65535)})},
        {"port 0 (refused later, by validation)", declareDocument("2", demandDocument(upperID, "udp", "0")),
         declareCommand(2, {demand(0)})},
        {"lower-case id", declareDocument("2", demandDocument("00000000-0000-0000-0000-00000000000a", "udp", "9")),
         declareCommand(2, {demand(9)})},
        {"port 65536", declareDocument("2", demandDocument(upperID, "udp", "65536")), std::nullopt},
        {"port -1", declareDocument("2", demandDocument(upperID, "udp", "-1")), std::nullopt},
        {"port 2^32", declareDocument("2", demandDocument(upperID, "udp", "4294967296")), std::nullopt},
        {"transport in other letter case", declareDocument("2", demandDocument(upperID, "UDP", "9")), std::nullopt},
        {"malformed id", declareDocument("2", demandDocument("00000000-0000-0000-0000-0000000000", "udp", "9")),
         std::nullopt},
        {"demand without family", declareDocument("2", R"({"id":")" + upperID + R"(","transport":"udp","port":9})"),
         std::nullopt},
    };
    for (const auto& row : rows) expectDecoding(row, &decodeMappingCommand);
}

TEST(MappingReplyCoding, DecodesOrRefusesWholeDocuments) {
    // The state is encoded once and pasted into the rows as text, so they test the wrapping around
    // a snapshot and not the snapshot's own form.
    const auto state = encodeMappingStateSnapshot(emptySnapshot());
    // The payload sits under the key "_0" inside its case. Stray members beside it or beside the
    // case are ignored, but a missing payload, or one without the inner object, is refused.
    const DecodingRow<MappingReply> rows[] = {
        {"failure", R"({"failure":{"_0":"unavailable"}})",
         MappingReply{MappingReply::Failure{MappingServiceError::unavailable}}},
        {"failure beside stray members", R"({"failure":{"_0":"journalBusy","x":0},"y":[]})",
         MappingReply{MappingReply::Failure{MappingServiceError::journalBusy}}},
        {"state", R"({"state":{"_0":)" + state + "}}", MappingReply{MappingReply::State{emptySnapshot()}}},
        {"failure in other letter case", R"({"failure":{"_0":"Unavailable"}})", std::nullopt},
        {"failure without its payload", R"({"failure":{}})", std::nullopt},
        {"failure as a bare string", R"({"failure":"unavailable"})", std::nullopt},
        {"state and failure", R"({"state":{"_0":)" + state + R"(},"failure":{"_0":"unavailable"}})", std::nullopt,
         messageOneKeyText},
        {"no case", R"({"other":{}})", std::nullopt, messageOneKeyText},
    };
    for (const auto& row : rows) expectDecoding(row, &decodeMappingReply);
}

TEST(MappingMessageCoding, PayloadFreeAndUnlabelledCasesHaveTheirExactBytes) {
    // Each object here has a single member, so there is just one possible order and the bytes can
    // be compared directly.
    EXPECT_EQ(encodeMappingReply({MappingReply::Failure{MappingServiceError::unavailable}}),
              R"({"failure":{"_0":"unavailable"}})");
    EXPECT_EQ(encodeMappingCommand({MappingCommand::Status{}}), R"({"status":{}})");
    // Members of one object may come in any order: compare them as documents.
    EXPECT_EQ(coding::JSON::parse(encodeMappingCommand(
                  {MappingCommand::Declare{3, {{demandID(10), MappingTransport::tcp, 80, MappingFamily::ipv4}}}})),
              coding::JSON::parse(R"({"declare":{"generation":3,"demands":[{"id":")" + upperID +
                                  R"(","transport":"tcp","port":80,"family":"ipv4"}]}})"));
}

TEST(MappingMessageCoding, EveryMessageReadsBackAsItself) {
    // The values lie at the ends of their ranges, with the largest generation and ports 1 and
    // 65535, where a narrower number type on either side would show.
    const MappingCommand commands[] = {
        {MappingCommand::Hello{MappingServiceConfiguration::version, MappingClientRole::worker, {true}}},
        declareCommand(std::numeric_limits<std::uint64_t>::max(),
                       {{demandID(1), MappingTransport::tcp, 1, MappingFamily::ipv4},
                        {demandID(2), MappingTransport::udp, 65535, MappingFamily::ipv6}}),
        {MappingCommand::Status{}},
    };
    for (const auto& command : commands) EXPECT_EQ(decodeMappingCommand(encodeMappingCommand(command)), command);
    std::vector<MappingReply> replies{{MappingReply::State{fullSnapshot()}}};
    // Going through allCases brings a newly added error into this test without a change here.
    for (auto error : allCases<MappingServiceError>()) replies.push_back({MappingReply::Failure{error}});
    for (const auto& reply : replies) EXPECT_EQ(decodeMappingReply(encodeMappingReply(reply)), reply);
}

TEST(MappingMessageCoding, DocumentsOverTheirLimitAreRefusedUnread) {
    // Puts spaces in front of the closing brace, where JSON permits them, so the meaning stays and
    // only the length grows. The 13 bytes of the status document get size - 13 spaces. `size` must
    // not be below the document's own length, or the unsigned subtraction wraps around.
    auto padded = [](std::string document, std::size_t size) {
        document.insert(document.size() - 1, size - document.size(), ' ');
        return document;
    };
    const std::string status = R"({"status":{}})";
    // The limit itself is still accepted. One more space, harmless in JSON, is refused, so the
    // length alone makes the difference.
    EXPECT_NO_THROW(decodeMappingCommand(padded(status, MappingServiceConfiguration::maximumCommandBytes)));
    EXPECT_THROW(decodeMappingCommand(padded(status, MappingServiceConfiguration::maximumCommandBytes + 1)),
                 DecodingError);
    const std::string failure = R"({"failure":{"_0":"unavailable"}})";
    EXPECT_NO_THROW(decodeMappingReply(padded(failure, MappingServiceConfiguration::maximumReplyBytes)));
    EXPECT_THROW(decodeMappingReply(padded(failure, MappingServiceConfiguration::maximumReplyBytes + 1)),
                 DecodingError);
}

TEST(MappingMessageCoding, NestingAsDeepAsTheLimitsAllowIsRefusedWithoutACrash) {
    // Half the bytes open arrays and the other half close them, so the document is balanced and
    // within the limit, and its length can't be the reason for the refusal.
    auto nested = [](std::size_t bytes) { return std::string(bytes / 2, '[') + std::string(bytes / 2, ']'); };
    auto ignoredMembers = [](std::size_t bytes) {
        const std::string open = R"({"x":)";
        // Builds a valid status command whose ignored member "x" holds objects as deep as the
        // limit has room for. A level costs six bytes, five to open and one to close, and the rest
        // takes 13, so the total is 13 + 6 * depth. For 75 bytes the depth is 10 and the document
        // has 73 bytes, which stays under the limit.
        auto depth = (bytes - 15) / (open.size() + 1);
        std::string document = R"({"status":{},"x":)";
        // Starts at 1 because the outer object is already open and takes one of the closing
        // braces.
        for (std::size_t i = 1; i < depth; ++i) document += open;
        return document + "0" + std::string(depth, '}');
    };
    EXPECT_THROW(decodeMappingCommand(nested(MappingServiceConfiguration::maximumCommandBytes)), DecodingError);
    EXPECT_THROW(decodeMappingStateSnapshot(nested(MappingServiceConfiguration::maximumReplyBytes)), DecodingError);
    // Depth inside an ignored member does not spoil the command: the decoder has to get past it
    // and still return the status.
    EXPECT_EQ(decodeMappingCommand(ignoredMembers(MappingServiceConfiguration::maximumCommandBytes)),
              MappingCommand{MappingCommand::Status{}});
}

}  // namespace
}  // namespace vantely
