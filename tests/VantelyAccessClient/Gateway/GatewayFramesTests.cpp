// Gateway frames on scripted streams: what goes out for each size, how the
// reader judges a length before it reads a body, and the failures it reports.

#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Gateway/GatewayFrames.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/VantelyAccessClient/Transport/ScriptedGatewayStream.hpp"

namespace vantely {
namespace {

using runtime::testing::endsAborted;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using testing::BufferedGatewayStream;
using testing::failureOf;
using testing::frameOf;
using testing::ScriptedGatewayStream;
using testing::TestDevice;
using GuestProof = SignedPairing<TemporaryGuestProof>;

/// A guest's signed proof whose authenticator's base64 is full of "/".
GuestProof sampleProof(std::string guestName = "Guest") {
    // Each call makes a new device and new random identifiers, so two proofs are never
    // interchangeable; a test has to keep the one it wants to compare.
    auto guest = TestDevice::make(std::move(guestName), PairingDevice::Kind::iPhone);
    TemporaryGuestChallenge challenge{UUID::random(), UUID::random(), Bytes(32, 1), guest.device, Bytes(32, 2),
                                      Bytes(32, 3), 1'800'000'000, 30};
    // Base64 takes six bits at a time, and six set bits are "/". These 32 bytes give 42 slashes,
    // then "8" and "=".
    return guest.sign(TemporaryGuestProof{challenge, Bytes(32, 0xff)});
}

/// A proof whose canonical JSON is exactly `size` bytes, by the length of the guest's name.
GuestProof proofOfSize(std::size_t size) {
    // A signature's DER length varies from one signing to the next, so the
    // name is fitted to the proof just signed until the whole has `size`.
    std::ptrdiff_t nameLength = 0;
    // The size asked for must be one that a proof with an empty name does not already exceed,
    // since the name cannot shrink below zero and the loop has no other way out.
    for (;;) {
        GuestProof proof = sampleProof(std::string(static_cast<std::size_t>(nameLength), 'n'));
        auto actual = static_cast<std::ptrdiff_t>(coding::canonicalJSON(proof).size());
        if (actual == static_cast<std::ptrdiff_t>(size)) return proof;
        // Each "n" adds one byte to the JSON, so the error in size is the correction to the name.
        // If an empty name gave 1,000 bytes, 69,996 would need 68,996 letters; should the next
        // proof come out at 70,000, the name loses 4.
        nameLength = std::max<std::ptrdiff_t>(0, nameLength + static_cast<std::ptrdiff_t>(size) - actual);
    }
}

template <class Message>
std::string canonicalText(const Message& message) {
    // Tests compare messages through this text, so the message types need no equality operator.
    return coding::canonicalJSON(message);
}

std::vector<std::size_t> sizesOf(const std::vector<Bytes>& pieces) {
    std::vector<std::size_t> sizes;
    for (const auto& piece : pieces) sizes.push_back(piece.size());
    return sizes;
}

TEST(GatewayFrames, EachHandshakeMessageIsReadBackAsWritten) {
    TestLoop loop;
    testing::GroupBuilder group;
    HostAccessChallenge challenge{UUID::random(), group.groupID(), group.hostID, UUID::random(),
                                  HostAccessRealm::user, 1, Bytes(32, 4), Bytes(32, 5), Bytes(32, 6), 1'800'000'000, 30};
    HostAccessOffer offer{group.administrator.sign(challenge), group.bundle};
    auto hostProof = TestDevice::make("Tablet", PairingDevice::Kind::iPad).sign(HostAccessProof{challenge});
    testing::TestInvitation share;
    TemporaryGuestOffer guestOffer{share.signedInvitation, share.host.sign(sampleProof().payload.challenge)};
    GuestProof guestProof = sampleProof();

    auto roundTrip = [&]<class Message>(const Message& message) {
        BufferedGatewayStream written;
        loop.run(sendFramedJSON(message, written.stream()));
        // Checked against a frame built by the test helper, so a mistake shared by the writer and
        // the reader would still show.
        EXPECT_EQ(written.sent(), frameOf(canonicalText(message)));
        BufferedGatewayStream reading(written.sent());
        EXPECT_EQ(canonicalText(loop.run(receiveFramedJSON<Message>(reading.stream()))), canonicalText(message));
        // The reader must stop at the end of its frame and leave nothing of it behind.
        EXPECT_TRUE(reading.unread().empty());
    };
    roundTrip(offer);
    roundTrip(hostProof);
    roundTrip(guestOffer);
    roundTrip(guestProof);
}

TEST(GatewayFrames, WrittenBodyIsCanonical) {
    TestLoop loop;
    GuestProof proof = sampleProof();
    BufferedGatewayStream written;
    loop.run(sendFramedJSON(proof, written.stream()));
    // Skips the four-byte length in front of the body.
    std::string body(textOf(written.sent()).substr(4));
    auto payload = body.find(R"("payload":)"), signature = body.find(R"("signature":)"),
         signer = body.find(R"("signerID":)");
    // Position 1 is directly after the opening brace. The keys follow in sorted order: "signature"
    // comes before "signerID" because "a" sorts before "e".
    EXPECT_EQ(payload, 1u);
    EXPECT_LT(payload, signature);
    EXPECT_LT(signature, signer);
    // The run of slashes from the sample's authenticator has to appear unescaped, without a
    // backslash before any of them.
    EXPECT_NE(body.find("////"), std::string::npos);
    EXPECT_EQ(body.find("\\/"), std::string::npos);
    // This searches the values as well as the gaps between tokens, so no text in the sample may
    // contain a space.
    EXPECT_EQ(body.find_first_of(" \n"), std::string::npos);
}

TEST(GatewayFrames, AFrameGoesOutInChunksOfAtMost65536Bytes) {
    TestLoop loop;
    struct Case {
        std::size_t bodySize;
        // The length prefix shares the first chunk with the body: 69,996 + 4 is 70,000, or 65,536
        // + 4,464. At 262,144 the four extra bytes spill into a fifth chunk.
        std::vector<std::size_t> pieces;
    } cases[] = {
        {69996, {65536, 4464}},
        {262144, {65536, 65536, 65536, 65536, 4}},
    };
    for (const auto& c : cases) {
        GuestProof proof = proofOfSize(c.bodySize);
        ScriptedGatewayStream script;
        loop.run(sendFramedJSON(proof, script.stream()));
        EXPECT_EQ(sizesOf(script.sent()), c.pieces) << c.bodySize;
        Bytes joined;
        for (const auto& piece : script.sent()) append(joined, piece);
        EXPECT_EQ(joined, frameOf(canonicalText(proof))) << c.bodySize;
        BufferedGatewayStream reading(joined);
        EXPECT_EQ(canonicalText(loop.run(receiveFramedJSON<GuestProof>(reading.stream()))), canonicalText(proof))
            << c.bodySize;
    }
}

TEST(GatewayFrames, AnOversizedMessageIsRefusedBeforeAnythingIsSent) {
    TestLoop loop;
    ScriptedGatewayStream script;
    // One byte more than the largest body accepted, which the previous test sends successfully.
    EXPECT_EQ(failureOf([&] { loop.run(sendFramedJSON(proofOfSize(262145), script.stream())); }),
              "GatewayError.invalidFrame");
    // Not even the length may go out, or the other side would be left waiting for a body.
    EXPECT_TRUE(script.sent().empty());
}

TEST(GatewayFrames, AFailedSendEndsTheFrameWithTheStreamsError) {
    TestLoop loop;
    // Shared by pointer so that copies of the stream's function count into the same number.
    auto sends = std::make_shared<std::atomic<int>>(0);
    GatewayByteStream stream;
    stream.send = [sends](Bytes, GatewayWritePermit) -> runtime::asio::awaitable<void> {
        // The frame takes 200,004 bytes and so four chunks. Failing on the second shows that the
        // remaining two are not attempted.
        if (++*sends == 2) throw PeerTLSFailure(PeerTLSError::unavailable);
        co_return;
    };
    stream.close = [] {};
    EXPECT_EQ(failureOf([&] { loop.run(sendFramedJSON(proofOfSize(200000), stream)); }), "PeerTLSError.unavailable");
    EXPECT_EQ(*sends, 2);
}

TEST(GatewayFrames, TheLengthIsJudgedBeforeAnyBodyByteIsRead) {
    TestLoop loop;
    std::string padded = canonicalText(sampleProof());
    // Puts spaces after the opening brace, where JSON allows them, so the body has exactly the
    // largest size and still parses.
    padded.insert(1, std::string(262144 - padded.size(), ' '));
    struct Case {
        std::uint32_t length;
        const char* failure;
    } cases[] = {{0, "GatewayError.invalidFrame"},
                 {262145, "GatewayError.invalidFrame"},
                 {0xffffffff, "GatewayError.invalidFrame"},
                 {262144, "none"}};
    for (const auto& c : cases) {
        // Only the length is taken from the case; the same body chunks are queued behind it every
        // time, ready to be read if the reader went too far.
        std::vector<std::optional<Bytes>> replies{frameOf("", c.length)};
        for (std::size_t at = 0; at < padded.size(); at += GatewayByteStream::maximumChunkLength)
            replies.push_back(bytesOf(padded.substr(at, GatewayByteStream::maximumChunkLength)));
        ScriptedGatewayStream stream(replies);
        EXPECT_EQ(failureOf([&] { loop.run(receiveFramedJSON<GuestProof>(stream.stream())); }), c.failure) << c.length;
        // A refused length leaves the four-byte read as the only one. The accepted one adds four
        // reads of 65,536, which make up 262,144.
        std::vector<std::size_t> asked{4};
        if (c.length == 262144) asked.insert(asked.end(), {65536, 65536, 65536, 65536});
        EXPECT_EQ(stream.asked(), asked) << c.length;
    }
}

TEST(GatewayFrames, ABodyThatIsNotTheMessageIsAnInvalidFrame) {
    TestLoop loop;
    auto json = coding::encode(sampleProof());
    auto withoutSigner = json;
    withoutSigner.erase("signerID");
    // The length matches the body in each of these, so only the content can be at fault: a bare
    // number, a cut-off object, an array, an object without its signer and a string holding an
    // escaped null.
    for (std::string body : {std::string("1"), std::string("{\"payload\":"), std::string("[]"), withoutSigner.dump(),
                             std::string("\"\\u0000\"")}) {
        BufferedGatewayStream stream(frameOf(body));
        EXPECT_EQ(failureOf([&] { loop.run(receiveFramedJSON<GuestProof>(stream.stream())); }),
                  "GatewayError.invalidFrame")
            << body;
    }
}

TEST(GatewayFrames, KeyOrderAndWhitespaceAreFreeAndPiecesMayBeSmall) {
    TestLoop loop;
    GuestProof proof = sampleProof();
    std::string pretty = coding::encode(proof).dump(2);
    Bytes frame = frameOf(pretty);
    std::vector<std::optional<Bytes>> replies;
    // The four length bytes arrive one at a time and the body in sevens, so the reader has to
    // gather both parts over several reads.
    for (std::size_t at = 0; at < frame.size(); at += at < 4 ? 1 : 7)
        replies.push_back(Bytes(frame.begin() + at, frame.begin() + std::min(frame.size(), at + (at < 4 ? 1 : 7))));
    ScriptedGatewayStream script(replies);
    EXPECT_EQ(canonicalText(loop.run(receiveFramedJSON<GuestProof>(script.stream()))), canonicalText(proof));
}

TEST(GatewayFrames, AStreamEndingInsideTheFrameIsClosed) {
    TestLoop loop;
    Bytes frame = frameOf(canonicalText(sampleProof()));
    // Cuts inside the length, right after it and one byte before the end of the body. Each is
    // reported as closed, not as an invalid frame.
    for (std::size_t cut : {std::size_t(2), std::size_t(4), frame.size() - 1}) {
        BufferedGatewayStream stream(Bytes(frame.begin(), frame.begin() + static_cast<long>(cut)));
        EXPECT_EQ(failureOf([&] { loop.run(receiveFramedJSON<GuestProof>(stream.stream())); }), "GatewayError.closed")
            << cut;
    }
}

TEST(GatewayFrames, CancellingAPendingReadClosesTheStream) {
    TestLoop loop;
    // Two of the four length bytes, so the reader has to ask again and then waits.
    ScriptedGatewayStream script({Bytes{0, 0}});
    auto task = runtime::spawn(loop.executor(), receiveFramedJSON<HostAccessOffer>(script.stream()));
    // Cancelling before the second read is pending would test a different moment.
    waitUntil([&] { return script.asked().size() == 2; }, "second receive pending");
    task.cancel();
    EXPECT_TRUE(endsAborted(loop, task));
    // The reader closes the stream itself on cancellation, and does so once.
    EXPECT_EQ(script.closeCount(), 1);
}

}  // namespace
}  // namespace vantely
