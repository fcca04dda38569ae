/*
 * Exercises PeerTLSHello over in-memory gateway streams, in both directions. A hello travels as a
 * four-byte length followed by that many bytes of JSON, and the tests build such frames with
 * frameOf, either from a valid hello or from one with a single defect. Sending is judged by the
 * chunks the stream collected, receiving by the decoded hello or by the failure's text, and by
 * what was left unread. The loop runs each send or receive to its end, so no test here waits on a
 * clock.
 */
#include <gtest/gtest.h>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSHello.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerChannelTesting.hpp"
#include "tests/VantelyAccessClient/Transport/ScriptedGatewayStream.hpp"

namespace vantely {
namespace {

using runtime::testing::TestLoop;
using testing::BufferedGatewayStream;
using testing::failureOf;
using testing::frameOf;
using Purpose = PeerTLSHello::Purpose;

// The IDs are random on each call, so a reader that swapped hostID and routeID would not compare
// equal to the original.
PeerTLSHello sampleHello(Purpose purpose = Purpose::pairedUser, std::string name = "Controller") {
    auto device = testing::TestDevice::make(std::move(name), PairingDevice::Kind::iPad).device;
    return PeerTLSHello(purpose, UUID::random(), UUID::random(), std::move(device));
}

// The 4096-byte bound is measured on this text alone; the four length bytes are not part of it.
std::string canonicalText(const PeerTLSHello& hello) { return coding::canonicalJSON(hello); }

/// The hello's JSON with `key`'s value replaced by the raw JSON `value`.
std::string withKey(const PeerTLSHello& hello, const std::string& key, const coding::JSON& value) {
    // Works on the encoded JSON because a PeerTLSHello object cannot hold values such as a numeric
    // purpose or a route that is no UUID.
    auto json = coding::encode(hello);
    json[key] = value;
    return json.dump();
}

std::string withDeviceName(const PeerTLSHello& hello, const std::string& name) {
    // Changes the name inside the nested device object, which withKey cannot reach since it
    // replaces top-level keys only.
    auto json = coding::encode(hello);
    json["device"]["name"] = name;
    return json.dump();
}

TEST(PeerTLSHello, WritesOneChunkOfCanonicalJSONWithItsLength) {
    TestLoop loop;
    PeerTLSHello hello = sampleHello(Purpose::pairedLocalHighPerformance);
    testing::ScriptedGatewayStream script;
    loop.run(hello.send(script.stream()));

    // Spelled out by hand so that the encoder is not checked against itself: keys are sorted at
    // both levels, there is no whitespace, and UUIDs are in uppercase.
    std::string expected = R"({"device":{"id":")" + hello.device.id.uppercaseText() + R"(","kind":"iPad","name":"Controller","publicKey":")" +
                           base64Encode(hello.device.publicKey) + R"("},"hostID":")" + hello.hostID.uppercaseText() +
                           R"(","purpose":"pairedLocalHighPerformance","routeID":")" + hello.routeID.uppercaseText() +
                           R"(","version":1})";
    // Length and JSON must leave in one chunk; two sends would carry the same bytes but fail here.
    // The assertion also guards the index below.
    ASSERT_EQ(script.sent().size(), 1u);
    EXPECT_EQ(script.sent()[0], frameOf(expected));
}

TEST(PeerTLSHello, ReadsWhatItWritesForEveryPurpose) {
    TestLoop loop;
    for (Purpose purpose : {Purpose::pairedUser, Purpose::pairedLocalHighPerformance, Purpose::temporaryGuest}) {
        PeerTLSHello hello = sampleHello(purpose);
        BufferedGatewayStream written;
        loop.run(hello.send(written.stream()));
        BufferedGatewayStream reading(written.sent());
        EXPECT_EQ(loop.run(PeerTLSHello::receive(reading.stream())), hello) << caseName(purpose);
    }
}

TEST(PeerTLSHello, LeavesTheBytesAfterItUnread) {
    TestLoop loop;
    PeerTLSHello hello = sampleHello();
    // These 12 bytes stand for the next protocol on the same stream. If receive() read past its
    // frame, whoever reads next would miss them.
    Bytes next = bytesOf("RFB 003.008\n");
    Bytes bytes = frameOf(canonicalText(hello));
    append(bytes, next);
    BufferedGatewayStream stream(bytes);
    EXPECT_EQ(loop.run(PeerTLSHello::receive(stream.stream())), hello);
    EXPECT_EQ(stream.unread(), next);
}

TEST(PeerTLSHello, CarriesUpTo4096BytesOfJSONEitherWay) {
    TestLoop loop;
    // Writing: the writer judges the size only, so a long name reaches the bounds.
    std::size_t bare = canonicalText(sampleHello(Purpose::pairedUser, "")).size();
    // Each 'n' adds one byte of JSON, so a name of size - bare characters gives exactly the wanted
    // size. The IDs and the key have a fixed text length, which keeps bare valid for a new random
    // hello.
    for (std::size_t size : {std::size_t(4096), std::size_t(4097)}) {
        PeerTLSHello hello = sampleHello(Purpose::pairedUser, std::string(size - bare, 'n'));
        ASSERT_EQ(canonicalText(hello).size(), size);
        testing::ScriptedGatewayStream script;
        auto failure = failureOf([&] { loop.run(hello.send(script.stream())); });
        // At 4096 bytes the frame goes out; at 4097 send() fails and the script has received
        // nothing, not even a length.
        EXPECT_EQ(failure, size == 4096 ? "none" : "GatewayError.invalidFrame") << size;
        EXPECT_EQ(script.sent().size(), size == 4096 ? 1u : 0u) << size;
    }

    // Reading: any whitespace counts, and a valid hello padded to the bound is read.
    PeerTLSHello hello = sampleHello();
    std::string json = canonicalText(hello);
    // Spaces after the opening brace are legal JSON. A text of 300 bytes, say, would get 3796 of
    // them and end up at exactly 4096.
    json.insert(1, std::string(4096 - json.size(), ' '));
    BufferedGatewayStream padded(frameOf(json));
    EXPECT_EQ(loop.run(PeerTLSHello::receive(padded.stream())), hello);

    // One more space makes 4097 bytes, so only the size can be the reason for the refusal.
    json.insert(1, " ");
    BufferedGatewayStream oversized(frameOf(json));
    EXPECT_EQ(failureOf([&] { loop.run(PeerTLSHello::receive(oversized.stream())); }), "GatewayError.invalidFrame");
    EXPECT_EQ(oversized.unread().size(), json.size()) << "nothing but the length is read";
}

TEST(PeerTLSHello, RefusesAZeroLengthBeforeReadingOn) {
    TestLoop loop;
    // The length and the body are separate chunks, so a reader that went on after the zero would
    // show a second request in asked().
    testing::ScriptedGatewayStream script({Bytes{0, 0, 0, 0}, bytesOf("{}")});
    EXPECT_EQ(failureOf([&] { loop.run(PeerTLSHello::receive(script.stream())); }), "GatewayError.invalidFrame");
    EXPECT_EQ(script.asked(), std::vector<std::size_t>{4});
}

// One row of the table. The function receives a fresh valid hello and returns the whole input, so
// a row carries just its own defect; the name doubles as the test's suffix and must stay
// alphanumeric.
struct MalformedHello {
    const char* name;
    std::function<Bytes(const PeerTLSHello&)> bytes;
    const char* failure;

    // Makes gtest print the row's name in place of a dump of the struct's bytes.
    friend void PrintTo(const MalformedHello& c, std::ostream* out) { *out << c.name; }
};

class MalformedHellos : public ::testing::TestWithParam<MalformedHello> {};

TEST_P(MalformedHellos, FailAsTheirRuleSays) {
    TestLoop loop;
    BufferedGatewayStream stream(GetParam().bytes(sampleHello()));
    EXPECT_EQ(failureOf([&] { loop.run(PeerTLSHello::receive(stream.stream())); }), GetParam().failure);
}

Bytes framed(const std::string& json) { return frameOf(json); }

// The expected text shows which stage refuses: invalidFrame for the length or version, decoding
// for JSON of the wrong shape, invalidProof for device fields, and closed for a stream that ends
// early. The huge length has only two bytes behind it, yet gives invalidFrame, so the bound is
// checked before the body is awaited.
INSTANTIATE_TEST_SUITE_P(
    Frames, MalformedHellos,
    ::testing::Values(
        MalformedHello{"version2", [](auto& h) { return framed(withKey(h, "version", 2)); }, "GatewayError.invalidFrame"},
        MalformedHello{"version0", [](auto& h) { return framed(withKey(h, "version", 0)); }, "GatewayError.invalidFrame"},
        MalformedHello{"unknownPurpose", [](auto& h) { return framed(withKey(h, "purpose", "pairedGuest")); }, "decoding"},
        MalformedHello{"purposeNotText", [](auto& h) { return framed(withKey(h, "purpose", 1)); }, "decoding"},
        MalformedHello{"malformedRoute", [](auto& h) { return framed(withKey(h, "routeID", "not-a-uuid")); }, "decoding"},
        MalformedHello{"missingHost",
                       [](auto& h) {
                           auto json = coding::encode(h);
                           json.erase("hostID");
                           return framed(json.dump());
                       },
                       "decoding"},
        MalformedHello{"notJSON", [](auto&) { return framed("{\"version\":1,"); }, "decoding"},
        MalformedHello{"array", [](auto&) { return framed("[]"); }, "decoding"},
        MalformedHello{"controlCharacterInName", [](auto& h) { return framed(withDeviceName(h, "Con\ntroller")); },
                       "PairingError.invalidProof"},
        MalformedHello{"emptyName", [](auto& h) { return framed(withDeviceName(h, "")); }, "PairingError.invalidProof"},
        MalformedHello{"keyOffTheCurve",
                       [](auto& h) {
                           auto json = coding::encode(h);
                           // Has the size and leading byte of an uncompressed point, so the
                           // refusal must come from checking the coordinates.
                           Bytes key(65, 0x01);
                           key[0] = 0x04;
                           json["device"]["publicKey"] = base64Encode(key);
                           return framed(json.dump());
                       },
                       "PairingError.invalidProof"},
        MalformedHello{"shortKey",
                       [](auto& h) {
                           auto json = coding::encode(h);
                           json["device"]["publicKey"] = base64Encode(Bytes(33, 0x02));
                           return framed(json.dump());
                       },
                       "PairingError.invalidProof"},
        MalformedHello{"endsInsideTheLength", [](auto&) { return Bytes{0, 0}; }, "GatewayError.closed"},
        MalformedHello{"endsInsideTheJSON",
                       [](auto& h) {
                           Bytes bytes = framed(canonicalText(h));
                           // The length still counts the dropped byte, so the reader waits for one
                           // that never comes.
                           bytes.resize(bytes.size() - 1);
                           return bytes;
                       },
                       "GatewayError.closed"},
        MalformedHello{"lengthAboveTheBound", [](auto&) { return frameOf("{}", 0xFFFFFFFF); },
                       "GatewayError.invalidFrame"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeerTLSHello, ReadsKeysInAnyOrderAndIgnoresUnknownOnes) {
    TestLoop loop;
    PeerTLSHello hello = sampleHello(Purpose::temporaryGuest);
    auto json = coding::encode(hello);
    // The routeID is in lowercase and still compares equal, so the case of a UUID's letters does
    // not matter when reading.
    std::string text = "{\n  \"device\": " + json["device"].dump(2) + ",\n \"version\": 1, \"extra\": [1, {}],\n" +
                       "\"routeID\": \"" + hello.routeID.lowercaseText() + "\", \"purpose\": \"temporaryGuest\"," +
                       "\"hostID\": \"" + hello.hostID.uppercaseText() + "\"}";
    BufferedGatewayStream stream(frameOf(text));
    EXPECT_EQ(loop.run(PeerTLSHello::receive(stream.stream())), hello);
}

}  // namespace
}  // namespace vantely
