// The benchmark's control messages as JSON: every case written in its one
// shape and read back, and the documents a reader must refuse.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Coding/DecodingError.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkMessage.hpp"

namespace vantely {
namespace {

using M = BenchmarkMessage;

// The largest document, in bytes, that these tests let the reader accept.
constexpr std::size_t benchmarkMessageTestBound = 8191;

// Only two members are set. The direct byte count keeps its default, which still appears in the
// JSON as 0.
NetworkBenchmarkSnapshot benchmarkMessageSnapshot() {
    NetworkBenchmarkSnapshot snapshot;
    snapshot.system = "Version 14.5";
    snapshot.relayBytes = 12;
    return snapshot;
}

// The name becomes part of the test's name, so it must be unique among the rows and hold only
// characters that GoogleTest allows there, such as letters and digits.
struct BenchmarkMessageShape {
    const char* name;
    BenchmarkMessage message;
    std::string json;
};

class BenchmarkMessageShapes : public ::testing::TestWithParam<BenchmarkMessageShape> {};

// The text is compared exactly, so the order of members and the absence of blanks are part of the
// shape. Reading the same text back shows that no value is lost on the way.
TEST_P(BenchmarkMessageShapes, WritesItsOneShapeAndReadsItBack) {
    const auto& shape = GetParam();
    EXPECT_EQ(encodeBenchmarkMessage(shape.message), shape.json);
    EXPECT_EQ(decodeBenchmarkMessage(shape.json, benchmarkMessageTestBound), shape.message);
}

// Members stand in alphabetical order, and this text must change together with the snapshot built
// above.
const std::string benchmarkSnapshotJSON = R"({"directBytes":0,"relayBytes":12,"system":"Version 14.5"})";

// A case is an object with one member named after it, holding its values as _0, _1 and so on, or
// an empty object when it has none. The ping carries 2^64 - 1, which a reader going through a
// double would round to 2^64. The -1 shows that the first value of received is signed.
INSTANTIATE_TEST_SUITE_P(
    EveryCase, BenchmarkMessageShapes,
    ::testing::Values(
        BenchmarkMessageShape{"hello",
                              {M::Hello{NetworkBenchmarkPath::mappedTCP, NetworkBenchmarkOptions{65536, 3}}},
                              R"({"hello":{"_0":"mappedTCP","_1":{"bytesPerDirection":65536,"pingCount":3}}})"},
        BenchmarkMessageShape{
            "ready", {M::Ready{benchmarkMessageSnapshot()}}, R"({"ready":{"_0":)" + benchmarkSnapshotJSON + "}}"},
        BenchmarkMessageShape{"failure",
                              {M::Failure{NetworkBenchmarkError::protocolViolation, benchmarkMessageSnapshot()}},
                              R"({"failure":{"_0":"protocolViolation","_1":)" + benchmarkSnapshotJSON + "}}"},
        BenchmarkMessageShape{"ping", {M::Ping{18446744073709551615u}}, R"({"ping":{"_0":18446744073709551615}})"},
        BenchmarkMessageShape{"pong", {M::Pong{7}}, R"({"pong":{"_0":7}})"},
        BenchmarkMessageShape{"upload", {M::Upload{}}, R"({"upload":{}})"},
        BenchmarkMessageShape{"download", {M::Download{}}, R"({"download":{}})"},
        BenchmarkMessageShape{"downloadComplete", {M::DownloadComplete{}}, R"({"downloadComplete":{}})"},
        BenchmarkMessageShape{"received",
                              {M::Received{-1, std::string(64, 'a')}},
                              R"({"received":{"_0":-1,"_1":")" + std::string(64, 'a') + R"("}})"},
        BenchmarkMessageShape{"status", {M::Status{}}, R"({"status":{}})"},
        BenchmarkMessageShape{"snapshot",
                              {M::Snapshot{benchmarkMessageSnapshot()}},
                              R"({"snapshot":{"_0":)" + benchmarkSnapshotJSON + "}}"},
        BenchmarkMessageShape{"finish", {M::Finish{}}, R"({"finish":{}})"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BenchmarkMessageDocument {
    const char* name;
    std::string json;
    /// The message read, or nothing when the document is refused.
    std::optional<BenchmarkMessage> message;
    /// The refusal's text, when it matters.
    std::string failure;
};

class BenchmarkMessageDocuments : public ::testing::TestWithParam<BenchmarkMessageDocument> {};

TEST_P(BenchmarkMessageDocuments, AreReadOrRefused) {
    const auto& document = GetParam();
    if (document.message) {
        EXPECT_EQ(decodeBenchmarkMessage(document.json, benchmarkMessageTestBound), *document.message);
        return;
    }
    // If decoding returns, the failure is recorded without throwing, so the handler below cannot
    // swallow it. An exception of another type is not caught here and fails the test as well.
    try {
        decodeBenchmarkMessage(document.json, benchmarkMessageTestBound);
        ADD_FAILURE() << "decoded";
    } catch (const coding::DecodingError& error) {
        // An empty text means that only the type of the error matters, so most rows do not depend
        // on the wording.
        if (!document.failure.empty()) {
            EXPECT_EQ(error.what(), document.failure);
        }
    }
}

// Members that name no case are skipped, as are unexpected values inside a case. Exactly one known
// case must remain: ping with pong makes two and "other" alone makes none, and both give the same
// text. The last document would be valid JSON, as blanks may follow it, but its 13 + 8191 = 8204
// bytes exceed the bound.
INSTANTIATE_TEST_SUITE_P(
    Documents, BenchmarkMessageDocuments,
    ::testing::Values(
        BenchmarkMessageDocument{"pong", R"({"pong":{"_0":7}})", M{M::Pong{7}}, ""},
        BenchmarkMessageDocument{"spacesAndForeignMembers", R"( { "x" : 1 , "finish" : { "_0" : 3 } } )",
                                 M{M::Finish{}}, ""},
        BenchmarkMessageDocument{"negativePing", R"({"ping":{"_0":-1}})", std::nullopt, ""},
        BenchmarkMessageDocument{"fractionalPong", R"({"pong":{"_0":1.5}})", std::nullopt, ""},
        BenchmarkMessageDocument{"helloWithoutOptions", R"({"hello":{"_0":"udp4"}})", std::nullopt, ""},
        BenchmarkMessageDocument{"unknownPath", R"({"hello":{"_0":"UDP4","_1":{"bytesPerDirection":1,"pingCount":1}}})",
                                 std::nullopt, ""},
        BenchmarkMessageDocument{"twoMembers", R"({"ping":{"_0":1},"pong":{"_0":1}})", std::nullopt,
                                 "Invalid number of keys found, expected one."},
        BenchmarkMessageDocument{"noMember", R"({"other":{}})", std::nullopt,
                                 "Invalid number of keys found, expected one."},
        BenchmarkMessageDocument{"caseNotAnObject", R"({"finish":true})", std::nullopt, ""},
        BenchmarkMessageDocument{"notJSON", R"({"finish":{})", std::nullopt, ""},
        BenchmarkMessageDocument{"overItsBound", R"({"finish":{}})" + std::string(8191, ' '), std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantely
