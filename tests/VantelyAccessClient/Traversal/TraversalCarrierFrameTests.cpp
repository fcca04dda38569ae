// Carrier frames and packets: the length bounds, what the reader does with
// each packet type, and the packets that end the carrier.

#include <gtest/gtest.h>

#include <functional>

#include "VantelyAccessClient/Traversal/TraversalCarrierFrame.hpp"
#include "VantelyAccessClient/Traversal/TraversalCarrierInbound.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/VantelyAccessClient/Transport/ScriptedGatewayStream.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/TraversalStreamCarriers.hpp"

namespace vantely {
namespace {

using Kind = TraversalCarrierInbound::Kind;

Bytes headerFor(std::uint32_t length) {
    return {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length)};
}

TEST(TraversalCarrierFrame, AcceptsPacketLengthsFrom22To65536) {
    struct Case {
        std::uint32_t length;
        bool accepted;
    };
    for (Case c : {Case{0, false}, Case{21, false}, Case{22, true}, Case{65536, true}, Case{65537, false},
                   Case{0xffffffff, false}}) {
        SCOPED_TRACE(c.length);
        auto failure = testing::failureCaseOf<PairingError>(
            [&] { EXPECT_EQ(TraversalCarrierFrame::packetLength(headerFor(c.length)), c.length); });
        EXPECT_EQ(failure, c.accepted ? std::nullopt : std::optional(PairingError::invalidProof));
    }
}

TEST(TraversalCarrierFrame, ReadsThePacketBehindItsLengthAcrossPiecesAndFailsOnAnEarlyEnd) {
    Bytes packet(40, 0x42);
    Bytes frame = TraversalCarrierFrame::framed(packet);
    ASSERT_EQ(frame.size(), 44u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), headerFor(40));

    auto piece = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        return Bytes(frame.begin() + from, frame.begin() + to);
    };
    testing::ScriptedGatewayStream pieces({piece(0, 3), piece(3, 4), piece(4, 11), piece(11, 44)});
    EXPECT_EQ(testing::runToEnd(TraversalCarrierFrame::read(pieces.stream())), packet);

    testing::ScriptedGatewayStream early({piece(0, 4), piece(4, 20), std::nullopt});
    EXPECT_EQ(
        testing::failureCaseOf<GatewayError>([&] { testing::runToEnd(TraversalCarrierFrame::read(early.stream())); }),
        GatewayError::closed);

    testing::ScriptedGatewayStream tooShort({headerFor(21)});
    EXPECT_EQ(testing::failureCaseOf<PairingError>(
                  [&] { testing::runToEnd(TraversalCarrierFrame::read(tooShort.stream())); }),
              PairingError::invalidProof);
    EXPECT_EQ(tooShort.asked(), std::vector<std::size_t>{4});
}

TEST(TraversalCarrierInbound, SaysWhatTheReaderDoesWithEachPacket) {
    auto [host, controller] = testing::traversalKeyPair();
    Bytes token(12, 0x7c);
    struct Case {
        const char* label;
        std::function<Bytes()> packet;
        std::optional<Kind> kind;  // nothing: the carrier ends with invalidProof
    };
    const std::vector<Case> cases = {
        {"empty segment", [&] { return controller.seal(5, {}); }, Kind::streamPacket},
        {"acknowledgement", [&] { return controller.seal(6, Bytes(16, 0)); }, Kind::streamPacket},
        {"largest segment", [&] { return controller.seal(5, Bytes(65536 - 22, 1)); }, Kind::streamPacket},
        {"probe", [&] { return controller.seal(13, token); }, Kind::probe},
        {"answer", [&] { return controller.seal(14, token); }, Kind::answer},
        {"11-byte probe", [&] { return controller.seal(13, Bytes(11, 0)); }, std::nullopt},
        {"13-byte probe", [&] { return controller.seal(13, Bytes(13, 0)); }, std::nullopt},
        {"11-byte answer", [&] { return controller.seal(14, Bytes(11, 0)); }, std::nullopt},
        {"13-byte answer", [&] { return controller.seal(14, Bytes(13, 0)); }, std::nullopt},
        {"proof type", [&] { return controller.seal(11, token); }, std::nullopt},
        {"unknown type", [&] { return controller.seal(7, token); }, std::nullopt},
        {"sealed by the reader's own role", [&] { return host.seal(5, {}); }, std::nullopt},
        {"tampered tag",
         [&] {
             Bytes packet = controller.seal(13, token);
             packet.back() ^= 1;
             return packet;
         },
         std::nullopt},
        {"longer than 65536", [&] { return controller.seal(5, Bytes(65536 - 21, 1)); }, std::nullopt},
        {"shorter than a packet", [&] { return Bytes(21, 0); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes packet = c.packet();
        std::optional<TraversalCarrierInbound> inbound;
        auto failure =
            testing::failureCaseOf<PairingError>([&] { inbound = TraversalCarrierInbound::classify(host, packet); });
        if (!c.kind) {
            EXPECT_EQ(failure, PairingError::invalidProof);
            continue;
        }
        ASSERT_TRUE(inbound);
        EXPECT_EQ(inbound->kind, *c.kind);
        EXPECT_EQ(inbound->token, *c.kind == Kind::streamPacket ? Bytes{} : token);
    }
}

}  // namespace
}  // namespace vantely
