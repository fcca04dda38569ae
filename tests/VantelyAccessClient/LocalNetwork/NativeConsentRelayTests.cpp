// The consent relay between a scripted guest and a scripted Screen Sharing
// server, each the far end of a loopback TCP connection whose bytes the test
// writes and reads; deadlines on the virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeConsentRelay.hpp"
#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::testing::waitUntil;

/// A scripted opening: what the server offers and what the guest answers.
struct ScriptedOpening {
    // The defaults make an opening that is accepted as standard, so a table row names just the
    // fields it changes. One row fills the first three fields by position, so their order matters.
    std::string banner = "RFB 003.008\n";
    bool enhancedQualified = false;
    std::string guestVersion = "RFB 003.008\n";
    // The offer without its count byte, which negotiate() puts in front. 0x20 is the type the
    // gateway looks for.
    Bytes types{0x01, 0x20};
    std::uint8_t choice = 0x20;
    std::uint16_t generator = 2;
    // Sizes the rest of the script: 128 gives a key exchange of 4 + 2 × 128 = 260 bytes and a
    // guest response of 128 + 128 = 256 bytes.
    std::uint16_t keyLength = 128;
};

// The gateway code under test gets the near ends of two loopback connections, and the test plays
// guest and server on the far ends. The relay runs as a spawned task while the test sends and
// reads in script order. Timeouts depend on the virtual clock, so they pass when a test advances
// it and not by waiting.
class NativeConsentRelayTest : public ::testing::Test {
protected:
    // Declared before the links, whose initialisers already run on it; members are initialised in
    // the order of declaration.
    runtime::testing::TestLoop loop;
    VirtualHostAccessClock clocks{1'700'000'000.0};
    testing::LoopbackTCPPair guestLink = loop.run(testing::LoopbackTCPPair::open());
    testing::LoopbackTCPPair nativeLink = loop.run(testing::LoopbackTCPPair::open());
    /// The gateway's ends.
    GatewayByteStream peer = testing::gatewayStreamOver(guestLink.near);
    GatewayByteStream native = testing::gatewayStreamOver(nativeLink.near);
    /// The scripted guest's and server's ends.
    GatewayByteStream guest = testing::gatewayStreamOver(guestLink.far);
    GatewayByteStream server = testing::gatewayStreamOver(nativeLink.far);
    // The admission's instant lies 24 hours ahead of the virtual clock, far beyond the 120 seconds
    // that the longest case here advances.
    TemporaryGuestLease lease{UUID::random(), UUID::random(), testing::TestDevice::make("Guest").device,
                              std::make_shared<HostSessionAdmission>(
                                  HostSessionAdmission::State{false, clocks.now(), clocks.now().instant + 24h},
                                  clocks.clock(), nullptr)};

    void TearDown() override {
        guestLink.close();
        nativeLink.close();
    }

    /// Fresh connections for the next case of a table.
    void reconnect() {
        guestLink = loop.run(testing::LoopbackTCPPair::open());
        nativeLink = loop.run(testing::LoopbackTCPPair::open());
        // The streams are built anew after the links, because the former ones were made over the
        // ends of the connections just replaced.
        peer = testing::gatewayStreamOver(guestLink.near);
        native = testing::gatewayStreamOver(nativeLink.near);
        guest = testing::gatewayStreamOver(guestLink.far);
        server = testing::gatewayStreamOver(nativeLink.far);
    }
    // Returns once the send has completed, so consecutive calls keep the script's order.
    void send(const GatewayByteStream& stream, const Bytes& bytes) {
        loop.run(stream.sendChunk(bytes, GatewayWritePermit::unrestricted()));
    }
    void send(const GatewayByteStream& stream, std::string_view text) { send(stream, bytesOf(text)); }
    // Waits for exactly this many bytes. Asking for more than the gateway sends would leave the
    // test waiting, which is why negotiate() returns early at a refusal.
    Bytes read(const GatewayByteStream& stream, std::size_t count) { return loop.run(stream.receiveExactly(count)); }
    /// Whether the stream ends here: the other side closed without sending more.
    bool endsNow(const GatewayByteStream& stream) { return !loop.run(stream.receiveChunk(1)).has_value(); }
    // Waits for the task and gives its failure as text, or "none" when it succeeds. The template
    // below does the same for tasks that carry a result.
    std::string failure(const runtime::Task<void>& task) {
        return testing::failureOf([&] { loop.wait(task); });
    }
    template <class T>
    std::string failure(const runtime::Task<T>& task) {
        return testing::failureOf([&] { loop.wait(task); });
    }

    // Spawned and not run to completion here, because the negotiation waits for bytes that the
    // test sends only afterwards.
    runtime::Task<NativeGuestProfile> negotiating(bool enhancedQualified) {
        return runtime::spawn(loop.executor(), negotiateNativeSecurity(peer, native, lease, enhancedQualified));
    }

    /// Plays both sides of the opening up to the key-exchange response, or up
    /// to the step the gateway must refuse; the negotiation's outcome.
    std::string negotiate(const ScriptedOpening& opening) {
        auto task = negotiating(opening.enhancedQualified);
        send(server, opening.banner);
        // A version line is 12 bytes. Its text is dropped here, since the version test compares
        // it.
        read(guest, 12);
        send(guest, opening.guestVersion);
        read(server, 12);
        // On the wire the list is a count byte followed by the types: {0x01, 0x20} becomes 02 01
        // 20, and an empty list is the single byte 00.
        Bytes offer{static_cast<std::uint8_t>(opening.types.size())};
        append(offer, opening.types);
        send(server, offer);
        // Without type 0x20 the gateway has to fail at this point, so the script stops instead of
        // reading an offer that never reaches the guest.
        if (std::ranges::find(opening.types, 0x20) == opening.types.end()) return failure(task);
        // The guest sees a list of one type whatever else the server offered: 1E 20 from the
        // server also arrives as 01 20.
        EXPECT_EQ(read(guest, 2), (Bytes{0x01, 0x20}));
        send(guest, Bytes{opening.choice});
        if (opening.choice != 0x20) {
            std::string refused = failure(task);
            // Closing the gateway's end lets the next check finish. A choice byte already
            // forwarded would arrive before the end of the stream and make endsNow() false.
            native.close();
            EXPECT_TRUE(endsNow(server)) << "the server received no choice";
            return refused;
        }
        EXPECT_EQ(read(server, 1), Bytes{0x20});
        Bytes keyExchange;
        appendBigEndian(keyExchange, opening.generator);
        appendBigEndian(keyExchange, opening.keyLength);
        // Two values of keyLength bytes follow the four-byte header. The filler is arbitrary, as
        // the relay has to pass it on unchanged.
        const Bytes keys(2 * std::size_t(opening.keyLength), 0x5A);
        append(keyExchange, keys);
        send(server, keyExchange);
        // These bounds repeat the ones expected of the gateway: generator at least 2, key length
        // 64 to 512 inclusive. If they differ from the gateway's, the script waits for the wrong
        // side.
        if (opening.generator < 2 || opening.keyLength < 64 || opening.keyLength > 512) return failure(task);
        EXPECT_EQ(read(guest, keyExchange.size()), keyExchange) << "the key exchange goes to the guest unchanged";
        // The response is the key length plus 128 bytes, so it grows with the header: 192 bytes
        // for a key length of 64, 640 for 512.
        const Bytes response(opening.keyLength + 128u, 0xA5);
        send(guest, response);
        EXPECT_EQ(read(server, response.size()), response);
        // Success gives the profile's name and failure gives the error's, so a table needs one
        // column for both outcomes.
        return std::string(caseName(loop.wait(task)));
    }

    runtime::Task<void> waitingForConsent(NativeGuestProfile profile, runtime::ContinuousInstant deadline) {
        // The closure holds its own copies of the two streams, so it still closes this case's
        // connections after reconnect() has replaced the members.
        auto close = [peer = peer, native = native] {
            peer.close();
            native.close();
        };
        // The native stream comes first here, while negotiateNativeSecurity() takes the peer
        // first. Both have the same type, so the compiler would not notice a swap.
        auto task = runtime::spawn(loop.executor(),
                                   awaitNativeConsent(native, peer, clocks.clock(), deadline, close, lease, profile));
        // Returns only when the consent timer sleeps on the virtual clock, so a later advance
        // cannot run ahead of it. The count must be exactly 1, so in a table the previous case's
        // timers have to be gone first.
        waitUntil([&] { return clocks.continuous().sleeperCount() == 1; }, "the consent timer");
        return task;
    }
    runtime::Task<void> waitingForConsent(NativeGuestProfile profile) {
        return waitingForConsent(profile, clocks.now().instant + 120s);
    }
    // Builds 2 + 2 + 16 + 4 = 24 bytes of header and then a name of nameLength zeros;
    // serverInit(4097) is 4121 bytes long.
    static Bytes serverInit(std::uint32_t nameLength) {
        Bytes init;
        appendBigEndian(init, std::uint16_t(1280));
        appendBigEndian(init, std::uint16_t(800));
        // The 16-byte pixel format: 32 bits per pixel, depth 24, little-endian, true colour, three
        // maxima of 255, shifts 16, 8 and 0, and three bytes of padding.
        init.insert(init.end(), {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0});
        appendBigEndian(init, nameLength);
        init.insert(init.end(), nameLength, 0);
        return init;
    }
};

TEST_F(NativeConsentRelayTest, TheVersionLinesFollowTheBannerTheQualificationAndTheGuest) {
    struct Case {
        std::string banner;
        bool qualified;
        std::string guestReply;
        std::string toGuest, toServer;
    };
    // The guest is offered 003.889 only when the banner is 003.888 or 003.889 and the connection
    // is qualified. The server then gets the version the guest picked, so in the second row it
    // receives 003.008 although 003.889 was on offer.
    const Case cases[] = {
        {"RFB 003.889\n", true, "RFB 003.889\n", "RFB 003.889\n", "RFB 003.889\n"},
        {"RFB 003.889\n", true, "RFB 003.008\n", "RFB 003.889\n", "RFB 003.008\n"},
        {"RFB 003.888\n", true, "RFB 003.889\n", "RFB 003.889\n", "RFB 003.889\n"},
        {"RFB 003.889\n", false, "RFB 003.008\n", "RFB 003.008\n", "RFB 003.008\n"},
        {"RFB 003.007\n", true, "RFB 003.008\n", "RFB 003.008\n", "RFB 003.008\n"},
    };
    for (const auto& [banner, qualified, guestReply, toGuest, toServer] : cases) {
        reconnect();
        auto task = negotiating(qualified);
        send(server, banner);
        EXPECT_EQ(textOf(read(guest, 12)), toGuest) << banner << qualified;
        send(guest, guestReply);
        EXPECT_EQ(textOf(read(server, 12)), toServer) << banner << qualified << guestReply;
        // The script ends after the version lines while the negotiation still expects a security
        // offer. Closing both links ends it, and waiting for its failure, whatever that is, keeps
        // it from running into the next row.
        guestLink.close();
        nativeLink.close();
        failure(task);
    }
}

TEST_F(NativeConsentRelayTest, AVersionTheGatewayDidNotOfferIsRefused) {
    // Unqualified, the guest is offered 003.008 even though the server speaks 003.889. Answering
    // with the server's version is refused, because the reply is judged against the offer.
    auto task = negotiating(false);
    send(server, "RFB 003.889\n");
    EXPECT_EQ(textOf(read(guest, 12)), "RFB 003.008\n");
    send(guest, "RFB 003.889\n");
    EXPECT_EQ(failure(task), "PairingError.unauthorized");
}

TEST_F(NativeConsentRelayTest, ABannerOfAnotherMajorVersionIsRefusedBeforeAnythingIsSent) {
    auto task = negotiating(true);
    send(server, "RFB 004.001\n");
    EXPECT_EQ(failure(task), "GatewayError.nativeUnavailable");
    // Closed by the test so that the guest's read can end. A version line sent before the refusal
    // would arrive first and fail the check.
    peer.close();
    EXPECT_TRUE(endsNow(guest));
}

TEST_F(NativeConsentRelayTest, TheOpeningIsRelayedWithinItsBounds) {
    struct Case {
        const char* label;
        ScriptedOpening opening;
        std::string result;
    };
    // Most rows change one field of the default opening. The key lengths come in pairs on either
    // side of a limit, 63 and 64, 512 and 513, so a bound that is off by one shows up.
    const Case cases[] = {
        {"types 1E 20", {.types = {0x1E, 0x20}}, "standard"},
        {"types 1E 23", {.types = {0x1E, 0x23}}, "GatewayError.nativeUnavailable"},
        {"no types", {.types = {}}, "GatewayError.nativeUnavailable"},
        {"the guest chooses type 1", {.choice = 0x01}, "PairingError.unauthorized"},
        {"key length 63", {.keyLength = 63}, "GatewayError.nativeUnavailable"},
        {"key length 64", {.keyLength = 64}, "standard"},
        {"key length 512", {.keyLength = 512}, "standard"},
        {"key length 513", {.keyLength = 513}, "GatewayError.nativeUnavailable"},
        {"generator 1", {.generator = 1}, "GatewayError.nativeUnavailable"},
        {"enhanced", {"RFB 003.889\n", true, "RFB 003.889\n"}, "enhanced"},
    };
    for (const auto& [label, opening, result] : cases) {
        reconnect();
        EXPECT_EQ(negotiate(opening), result) << label;
    }
}

TEST_F(NativeConsentRelayTest, AcceptedConsentRelaysTheInitialisation) {
    auto task = waitingForConsent(NativeGuestProfile::standard);
    // Four zero bytes are the RFB security result for success, which here means that consent was
    // given.
    send(server, Bytes{0, 0, 0, 0});
    EXPECT_EQ(read(guest, 4), (Bytes{0, 0, 0, 0}));
    // The ClientInit byte is 0x01 for the standard profile and 0x81 for the enhanced one.
    send(guest, Bytes{0x01});
    EXPECT_EQ(read(server, 1), Bytes{0x01});
    send(server, serverInit(0));
    EXPECT_EQ(read(guest, 24), serverInit(0)) << "a ServerInit without a name is 24 bytes";
    // The wait ends without an error once the ServerInit has been relayed, with no stream closed
    // by the test.
    loop.wait(task);
}

TEST_F(NativeConsentRelayTest, ConsentGivenAtTheLastSecondLeavesOnlyThatSecond) {
    auto task = waitingForConsent(NativeGuestProfile::standard);
    // The deadline is 120 seconds after the start, so one second is left. The initialisation's own
    // ten seconds would reach to 129, but the wait still ends at 120.
    clocks.advance(119s);
    send(server, Bytes{0, 0, 0, 0});
    EXPECT_EQ(read(guest, 4), (Bytes{0, 0, 0, 0}));
    // The consent timer is still asleep, so the initialisation's timer makes two. Advancing before
    // it is set could let it start from the later time.
    waitUntil([&] { return clocks.continuous().sleeperCount() == 2; }, "the initialisation's timer");
    clocks.advance(1s);
    EXPECT_EQ(failure(task), "GatewayError.handshakeTimedOut");
    EXPECT_TRUE(endsNow(guest));
    EXPECT_TRUE(endsNow(server));
}

TEST_F(NativeConsentRelayTest, AGuestSilentForTenSecondsAfterConsentTimesOut) {
    auto task = waitingForConsent(NativeGuestProfile::enhanced);
    send(server, Bytes{0, 0, 0, 0});
    read(guest, 4);
    waitUntil([&] { return clocks.continuous().sleeperCount() == 2; }, "the initialisation's timer");
    // Only 10 of the 120 seconds have passed, so this timeout comes from the limit on the
    // initialisation and not from the consent deadline.
    clocks.advance(10s);
    EXPECT_EQ(failure(task), "GatewayError.handshakeTimedOut");
}

TEST_F(NativeConsentRelayTest, ARefusalReachesTheGuestAsAFailureResult) {
    auto task = waitingForConsent(NativeGuestProfile::standard);
    send(server, Bytes{0, 0, 0, 1});
    // The server sends just the four-byte result. The guest receives four more zero bytes, an
    // empty reason by its length, so it is not left waiting for the reason that RFB 3.8 puts after
    // a failure.
    EXPECT_EQ(read(guest, 8), (Bytes{0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(failure(task), "PairingError.denied");
    EXPECT_TRUE(endsNow(guest));
}

TEST_F(NativeConsentRelayTest, AGuestSpeakingBeforeTheDecisionIsRefusedAndBothStreamsClose) {
    auto task = waitingForConsent(NativeGuestProfile::standard);
    // The byte would be a valid ClientInit after consent. It is refused here only because the
    // server has not yet sent its result.
    send(guest, Bytes{0x01});
    EXPECT_EQ(failure(task), "PairingError.unauthorized");
    EXPECT_TRUE(endsNow(guest));
    EXPECT_TRUE(endsNow(server));
}

TEST_F(NativeConsentRelayTest, AWrongClientInitOrServerInitEndsTheWait) {
    struct Case {
        const char* label;
        NativeGuestProfile profile;
        Bytes clientInit;
        std::optional<Bytes> serverInit;
        std::string failure;
    };
    // A row without a ServerInit is refused at the ClientInit, so the server's part ends there.
    // The last row passes that step and fails on a name one byte above the limit of 4096.
    const Case cases[] = {
        {"an enhanced ClientInit under standard", NativeGuestProfile::standard, {0x81}, std::nullopt,
         "PairingError.unauthorized"},
        {"a standard ClientInit under enhanced", NativeGuestProfile::enhanced, {0x01}, std::nullopt,
         "PairingError.unauthorized"},
        {"a 4097-byte name", NativeGuestProfile::standard, {0x01}, serverInit(4097), "GatewayError.nativeUnavailable"},
    };
    for (const auto& [label, profile, clientInit, init, expected] : cases) {
        reconnect();
        auto task = waitingForConsent(profile);
        send(server, Bytes{0, 0, 0, 0});
        read(guest, 4);
        send(guest, clientInit);
        if (init) {
            // Takes the relayed ClientInit first, which shows that the relay has reached the point
            // of expecting a ServerInit.
            read(server, 1);
            send(server, *init);
        }
        EXPECT_EQ(failure(task), expected) << label;
        EXPECT_TRUE(endsNow(guest)) << label;
    }
}

}  // namespace
}  // namespace vantely
