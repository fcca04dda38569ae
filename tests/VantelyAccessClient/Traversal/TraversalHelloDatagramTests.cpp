/*
 * Checks the wire form of a traversal hello, from the JSON of its fields to the framed datagram. A
 * frame is a five-byte header followed by the canonical JSON of the signed hello; the tests build
 * frames by hand with framed(), both to compare with what signedDatagram() writes and to feed
 * decodeSigned() damaged ones. A bad header or length ends in a PairingError, while bad JSON
 * behind a good header ends in a DecodingError. Keys are generated for each test, so expected
 * values are computed from the hello at hand.
 */
#include <gtest/gtest.h>

#include "Platform/Coding/Codec.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalHelloTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using testing::failureCaseOf;
using testing::TraversalEnd;

// RefusesAnythingButAHelloFrame spells these bytes out again and varies each in turn, so a change
// here has to be carried over there.
const Bytes helloHeader{'V', 'L', 'T', 0x04, 0x80};

Bytes framed(Bytes header, std::string_view json) {
    append(header, json);
    return header;
}

TEST(TraversalHello, CodesItsFieldsAndLeavesOutAnAbsentCarrierVersion) {
    TraversalEnd host{RelayRole::host};
    TraversalHello hello = host.hello(*UUID::parse("8F0D4C0E-2B7A-4E55-9C1D-3A6B2E9F7C10"));
    auto json = coding::encode(hello);
    EXPECT_EQ(json["sessionID"], "8F0D4C0E-2B7A-4E55-9C1D-3A6B2E9F7C10");
    EXPECT_EQ(json["role"], "host");
    EXPECT_EQ(json["quicKey"], base64Encode(hello.quicKey));
    EXPECT_EQ(json["agreementKey"], base64Encode(hello.agreementKey));
    EXPECT_EQ(json["candidates"][1]["address"], "2001:db8::2");
    EXPECT_EQ(json["carrierVersion"], 1);
    // The count catches an extra key, which the checks by name above would let through.
    EXPECT_EQ(json.size(), 6u);
    EXPECT_EQ(coding::decode<TraversalHello>(json), hello);

    // An absent version must drop the key and not write null, and decoding must turn the missing
    // key back into an empty optional.
    hello.carrierVersion.reset();
    json = coding::encode(hello);
    EXPECT_FALSE(json.contains("carrierVersion"));
    EXPECT_EQ(coding::decode<TraversalHello>(json), hello);
    EXPECT_EQ(TraversalHello::purpose, "peer-traversal-v1");
}

TEST(TraversalHelloDatagram, FramesTheCanonicalJSONOfTheSignedHello) {
    TraversalEnd host{RelayRole::host};
    auto signedHello = host.device.sign(host.hello(UUID::random()));
    Bytes datagram = TraversalHelloDatagram::signedDatagram(signedHello);
    // Both sides use the same signedHello: signing again could give another signature and so other
    // bytes.
    EXPECT_EQ(datagram, framed(helloHeader, coding::canonicalJSON(signedHello)));
    auto decoded = TraversalHelloDatagram::decodeSigned(datagram);
    EXPECT_EQ(decoded.payload, signedHello.payload);
    EXPECT_EQ(decoded.signerID, signedHello.signerID);
    EXPECT_EQ(decoded.signature, signedHello.signature);
}

TEST(TraversalHelloDatagram, SignsThenFrames) {
    TraversalEnd controller{RelayRole::controller};
    TraversalHello hello = controller.hello(UUID::random());
    Bytes datagram = testing::runToEnd(TraversalHelloDatagram::signedDatagram(hello, controller.device.signer()));
    auto decoded = TraversalHelloDatagram::decodeSigned(datagram);
    EXPECT_EQ(decoded.payload, hello);
    // Shows that the signature still holds after framing, which comparing payloads alone would
    // not.
    EXPECT_NO_THROW(decoded.verify(controller.device.device.publicKey, controller.device.device.id));
}

TEST(TraversalHelloDatagram, BoundsTheJSONAt8192Bytes) {
    TraversalEnd host{RelayRole::host};
    auto largest = testing::signedHelloOfLength(host, 8192);
    Bytes datagram = TraversalHelloDatagram::signedDatagram(largest);
    // 5 header bytes + 8192 bytes of JSON = 8197: the limit counts the JSON alone.
    EXPECT_EQ(datagram.size(), 8197u);
    EXPECT_EQ(TraversalHelloDatagram::decodeSigned(datagram).payload, largest.payload);

    EXPECT_EQ(failureCaseOf<PairingError>(
                  [&] { TraversalHelloDatagram::signedDatagram(testing::signedHelloOfLength(host, 8193)); }),
              PairingError::capacity);
    // Read side: the length is refused before any JSON is looked at.
    Bytes tooLong = framed(helloHeader, coding::canonicalJSON(testing::signedHelloOfLength(host, 8193)));
    // The header is right and the hello properly signed, so only the one byte too many can cause
    // the refusal.
    EXPECT_EQ(failureCaseOf<PairingError>([&] { TraversalHelloDatagram::decodeSigned(tooLong); }),
              PairingError::invalidProof);
}

TEST(TraversalHelloDatagram, RefusesAnythingButAHelloFrame) {
    TraversalEnd host{RelayRole::host};
    std::string json = coding::canonicalJSON(host.device.sign(host.hello(UUID::random())));
    struct Case {
        const char* name;
        Bytes datagram;
    };
    // From the third case on, the JSON is a valid signed hello, so the refusal has to come from
    // the header. The unframed JSON fails at its first byte, which is a brace and not V.
    const Case cases[] = {
        {"empty", {}},
        {"four bytes", Bytes(helloHeader.begin(), helloHeader.end() - 1)},
        {"bundle kind", framed({'V', 'L', 'T', 0x04, 0x81}, json)},
        {"host packet flag", framed({'V', 'L', 'T', 0x04, 0x00}, json)},
        {"magic V", framed({'v', 'L', 'T', 0x04, 0x80}, json)},
        {"magic L", framed({'V', 'X', 'T', 0x04, 0x80}, json)},
        {"magic T", framed({'V', 'L', 'X', 0x04, 0x80}, json)},
        {"version 5", framed({'V', 'L', 'T', 0x05, 0x80}, json)},
        {"JSON without its frame", bytesOf(json)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureCaseOf<PairingError>([&] { TraversalHelloDatagram::decodeSigned(c.datagram); }),
                  PairingError::invalidProof)
            << c.name;
}

TEST(TraversalHelloDatagram, PassesJSONErrorsOnUnchanged) {
    const char* bodies[] = {
        "",
        "{",
        "[]",
        R"({"payload":{},"signerID":"8F0D4C0E-2B7A-4E55-9C1D-3A6B2E9F7C10","signature":""})",
        R"({"signerID":"8F0D4C0E-2B7A-4E55-9C1D-3A6B2E9F7C10","signature":""})",
    };
    for (const char* body : bodies)
        EXPECT_THROW(TraversalHelloDatagram::decodeSigned(framed(helloHeader, body)), coding::DecodingError) << body;
}

}  // namespace
}  // namespace vantely
