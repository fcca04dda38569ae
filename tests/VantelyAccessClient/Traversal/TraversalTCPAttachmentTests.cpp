// The attachment exchange's wire format: the proof context, the request's
// JSON both ways, and the frame bounds in both directions.

#include <gtest/gtest.h>

#include "Platform/Coding/DecodingError.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachment.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/VantelyAccessClient/Transport/ScriptedGatewayStream.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

namespace attachment = TraversalTCPAttachment;

// Parsed from lower case, while the encoded forms below are expected in upper case.
const UUID session = *UUID::parse("8f0d4c0e-2b7a-4e55-9c1d-3a6b2e9f7c10");

TEST(TraversalTCPAttachment, TheProofContextIsTheSessionTextTheEpochAndTheChallenge) {
    Bytes challenge(32, 0xa5);
    Bytes context = attachment::proofContext(session, 1, challenge);
    // 36 bytes of session text, 8 of epoch and 32 of challenge make 76. No separators are needed,
    // since the first two parts have fixed lengths.
    ASSERT_EQ(context.size(), 76u);
    EXPECT_EQ(textOf(ByteView(context).first(36)), "8F0D4C0E-2B7A-4E55-9C1D-3A6B2E9F7C10");
    EXPECT_EQ(Bytes(context.begin() + 36, context.begin() + 44), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Bytes(context.begin() + 44, context.end()), challenge);
    // With an empty challenge the context ends after the epoch, at 44 bytes. Eight different byte
    // values show that the whole number is written, most significant byte first.
    Bytes large = attachment::proofContext(session, 0x0102030405060708, {});
    EXPECT_EQ(Bytes(large.begin() + 36, large.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(TraversalTCPAttachment, TheRequestIsCanonicalJSONAndReadInAnyKeyOrderOrSpacing) {
    // These proof bytes encode to both characters in which the Base64 alphabets differ: FB FF 01
    // gives +/8B in the standard one and would give -_8B in the URL form.
    attachment::Request request{session, 7, Bytes{0xfb, 0xff, 0x01}};
    const std::string canonical = R"({"epoch":7,"proof":"+/8B","sessionID":"8F0D4C0E-2B7A-4E55-9C1D-3A6B2E9F7C10"})";
    // Compared as text, so key order, the lack of spaces and the upper case identifier are all
    // fixed. Reading is looser, as the last check shows with reordered keys, extra spacing and a
    // lower case identifier.
    EXPECT_EQ(textOf(attachment::encodeRequest(request)), canonical);
    EXPECT_EQ(attachment::decodeRequest(bytesOf(canonical)), request);
    EXPECT_EQ(
        attachment::decodeRequest(bytesOf(
            "{ \"sessionID\" : \"8f0d4c0e-2b7a-4e55-9c1d-3a6b2e9f7c10\",\n \"proof\": \"+/8B\", \"epoch\" : 7 }")),
        request);
}

TEST(TraversalTCPAttachment, ARequestWithAMissingOrMistypedKeyDoesNotDecode) {
    // In turn: each key missing, the epoch as text, a negative epoch, a proof that is not Base64,
    // a malformed identifier, an array instead of an object, and text cut short. All must fail
    // with the same error type.
    for (const char* text : {
             R"({"proof":"+/8B","sessionID":"8F0D4C0E-2B7A-4E55-9C1D-3A6B2E9F7C10"})",
             R"({"epoch":7,"sessionID":"8F0D4C0E-2B7A-4E55-9C1D-3A6B2E9F7C10"})",
             R"({"epoch":7,"proof":"+/8B"})",
             R"({"epoch":"7","proof":"+/8B","sessionID":"8F0D4C0E-2B7A-4E55-9C1D-3A6B2E9F7C10"})",
             R"({"epoch":-1,"proof":"+/8B","sessionID":"8F0D4C0E-2B7A-4E55-9C1D-3A6B2E9F7C10"})",
             R"({"epoch":7,"proof":"not base64!","sessionID":"8F0D4C0E-2B7A-4E55-9C1D-3A6B2E9F7C10"})",
             R"({"epoch":7,"proof":"+/8B","sessionID":"not a uuid"})",
             R"([7])",
             R"({"epoch":7,)",
         }) {
        SCOPED_TRACE(text);
        EXPECT_THROW(attachment::decodeRequest(bytesOf(text)), coding::DecodingError);
    }
}

// The announced length and the real size of the message are separate, so a test can announce bytes
// that never follow. For 4096 the prefix is 00 00 10 00.
Bytes frameWithLength(std::uint32_t length, std::size_t messageLength) {
    Bytes frame{std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                std::uint8_t(length)};
    frame.resize(4 + messageLength, 0x33);
    return frame;
}

TEST(TraversalTCPAttachment, ReadsFramesOf1To4096BytesAndRefusesOtherLengths) {
    struct Case {
        std::uint32_t length;
        std::optional<PairingError> failure;
    };
    // Both limits and their nearest neighbours outside. 0x80000000 has the top bit set and would
    // turn negative if the length were read as a signed number, slipping under an upper bound.
    for (Case c : {Case{1, std::nullopt}, Case{4096, std::nullopt}, Case{0, PairingError::capacity},
                   Case{4097, PairingError::capacity}, Case{0x80000000, PairingError::capacity}}) {
        SCOPED_TRACE(c.length);
        // Refused lengths come with no message, so the refusal must rest on the prefix alone,
        // before the reader waits for a body.
        std::size_t messageLength = c.failure ? 0 : c.length;
        Bytes frame = frameWithLength(c.length, messageLength);
        // Prefix and message arrive as separate chunks, so the reader has to join them.
        testing::ScriptedGatewayStream stream(
            {Bytes(frame.begin(), frame.begin() + 4), Bytes(frame.begin() + 4, frame.end())});
        Bytes message;
        auto failure = testing::failureCaseOf<PairingError>(
            [&] { message = testing::runToEnd(attachment::readFrame(stream.stream())); });
        EXPECT_EQ(failure, c.failure);
        if (!c.failure) {
            EXPECT_EQ(message, Bytes(c.length, 0x33));
        }
    }
}

TEST(TraversalTCPAttachment, WritesOneFrameAsOneChunkAndRefusesEmptyOrOversizedMessages) {
    for (std::size_t length : {std::size_t{1}, std::size_t{4096}}) {
        testing::ScriptedGatewayStream stream;
        testing::runToEnd(attachment::writeFrame(Bytes(length, 0x33), stream.stream()));
        // The expected list has one element: prefix and message must go out together, not as two
        // chunks.
        EXPECT_EQ(stream.sent(), std::vector<Bytes>{frameWithLength(std::uint32_t(length), length)});
    }
    for (std::size_t length : {std::size_t{0}, std::size_t{4097}}) {
        testing::ScriptedGatewayStream stream;
        EXPECT_EQ(testing::failureCaseOf<PairingError>(
                      [&] { testing::runToEnd(attachment::writeFrame(Bytes(length, 0x33), stream.stream())); }),
                  PairingError::capacity);
        // The length must be checked before anything is written; a prefix already sent would leave
        // the peer waiting for a message.
        EXPECT_TRUE(stream.sent().empty());
    }
}

TEST(TraversalTCPAttachment, AnEarlyEndOfTheStreamPassesOnUnchanged) {
    // The prefix promises 8 bytes, but the stream ends after 2. The stream's own error must come
    // through, not the capacity error used for bad lengths.
    testing::ScriptedGatewayStream stream({Bytes{0, 0, 0, 8}, Bytes{1, 2}, std::nullopt});
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { testing::runToEnd(attachment::readFrame(stream.stream())); }),
              GatewayError::closed);
}

}  // namespace
}  // namespace vantely
