/*
 * Exercises the sealing and opening of traversal packets with keys derived per session and role.
 * Most tests derive both ends from one secret and session, seal with one and open with the other.
 * Around that exchange they check the packet layout, sealing inside a larger buffer, the refusal
 * of altered or overlong packets, and that printing shows no key. One test compares the results
 * with an independent Python implementation, which fixes the key derivation and the wire format.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Core/Random.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using testing::runProcess;

constexpr std::size_t maximumLength = 65536;

// Both ends of one session: what one member seals the other has to open, and neither opens its own
// packets.
struct SessionKeys {
    TraversalAuthentication host;
    TraversalAuthentication controller;
};

SessionKeys sessionKeys(const Bytes& secret, const UUID& session) {
    return {TraversalAuthentication::derive(secret, session, RelayRole::host),
            TraversalAuthentication::derive(secret, session, RelayRole::controller)};
}

// Reads two digits per byte, so "0aff" becomes 0x0A, 0xFF. The bound i + 1 leaves out an unpaired
// last digit.
Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST(TraversalAuthentication, BothEndsOfASessionOpenEachOthersPackets) {
    auto keys = sessionKeys(randomBytes(32), UUID::random());
    const Bytes payload = bytesOf("segment");
    Bytes packet = keys.host.seal(5, payload);
    ASSERT_EQ(packet.size(), payload.size() + TraversalAuthentication::overhead);
    // The header is the three magic bytes, the version 0x04, the sender's role flag (0 for the
    // host, 1 for the controller) and the packet type. With the 16-byte tag at the end, an empty
    // payload gives a packet of 6 + 16 = 22 bytes.
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 6), (Bytes{'V', 'L', 'T', 0x04, 0x00, 5}));

    auto opened = keys.controller.open(packet, maximumLength);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->type, 5);
    EXPECT_EQ(opened->payload, payload);

    Bytes answer = keys.controller.seal(6, {});
    EXPECT_EQ(answer[4], 0x01);
    auto empty = keys.host.open(answer, maximumLength);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->type, 6);
    EXPECT_TRUE(empty->payload.empty());
}

TEST(TraversalAuthentication, SealsInPlaceBehindACarriersFrameHeader) {
    auto keys = sessionKeys(randomBytes(32), UUID::random());
    const Bytes frame{0xF0, 0xF1, 0xF2, 0xF3};
    const Bytes payload = randomBytes(300);
    Bytes buffer = frame;
    // Leaves room for the header between the frame and the payload. The 0xEE filler has to be
    // overwritten in full, as the comparison with seal below covers these bytes too. That
    // comparison also needs sealing to be deterministic: equal key, type and payload give equal
    // packets.
    buffer.resize(frame.size() + TraversalAuthentication::headerLength, 0xEE);
    append(buffer, payload);
    keys.host.sealInPlace(buffer, frame.size(), 5);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), frame);
    EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.end()), keys.host.seal(5, payload));

    // Behind the 4-byte frame only 5 of the 6 header bytes fit. The second call below puts the
    // offset one past the buffer's size, where an unsigned size minus offset would wrap to a huge
    // number instead of looking too short.
    Bytes tooShort(frame.size() + TraversalAuthentication::headerLength - 1);
    EXPECT_THROW(keys.host.sealInPlace(tooShort, frame.size(), 5), std::invalid_argument);
    EXPECT_THROW(keys.host.sealInPlace(tooShort, tooShort.size() + 1, 5), std::invalid_argument);
}

TEST(TraversalAuthentication, RefusesEveryMalformedOrForgedPacket) {
    auto keys = sessionKeys(randomBytes(32), UUID::random());
    const Bytes packet = keys.host.seal(5, randomBytes(100));
    auto changed = [&](std::size_t index, std::uint8_t value) {
        Bytes copy = packet;
        copy[index] = value;
        return copy;
    };
    const Bytes emptyPacket = keys.host.seal(6, {});
    // The controller opens every candidate. The packet is 6 + 100 + 16 = 122 bytes, so its tag
    // starts at index 106, which is size - 16. The 21-byte case is an empty packet without its
    // last byte, one less than the shortest valid length.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"reflected: the opener's own role flag", keys.controller.seal(5, randomBytes(100))},
        {"host flag rewritten to controller", changed(4, 0x01)},
        {"magic V", changed(0, 'W')},
        {"magic L", changed(1, 'M')},
        {"magic T", changed(2, 'U')},
        {"version", changed(3, 0x03)},
        {"21 bytes", Bytes(emptyPacket.begin(), emptyPacket.end() - 1)},
        {"empty", {}},
        {"tag's last bit", changed(packet.size() - 1, packet.back() ^ 0x01)},
        {"tag's first bit", changed(packet.size() - 16, packet[packet.size() - 16] ^ 0x80)},
        {"other session", sessionKeys(randomBytes(32), UUID::random()).host.seal(5, randomBytes(100))},
    };
    for (const auto& [name, candidate] : cases) EXPECT_FALSE(keys.controller.open(candidate, maximumLength)) << name;
}

TEST(TraversalAuthentication, RefusesEverySingleBitFlip) {
    auto keys = sessionKeys(randomBytes(32), UUID::random());
    const Bytes packet = keys.controller.seal(9, randomBytes(40));
    // 6 + 40 + 16 = 62 bytes give 496 flips, which cover header, payload and tag alike.
    for (std::size_t bit = 0; bit < packet.size() * 8; ++bit) {
        Bytes flipped = packet;
        flipped[bit / 8] ^= std::uint8_t(1u << (bit % 8));
        EXPECT_FALSE(keys.host.open(flipped, maximumLength)) << "bit " << bit;
    }
    // The untouched packet still opens, which shows that the flips caused the refusals and that
    // failed attempts leave the keys usable.
    EXPECT_TRUE(keys.host.open(packet, maximumLength));
}

TEST(TraversalAuthentication, BoundsTheLength) {
    auto keys = sessionKeys(randomBytes(32), UUID::random());
    EXPECT_TRUE(keys.controller.open(keys.host.seal(6, {}), 22));
    // The limit counts the whole packet, not the payload: 65536 - 22 = 65514 payload bytes make a
    // packet of exactly 65536, which passes. One more payload byte, or a limit one lower, is
    // refused.
    Bytes largest = keys.host.seal(5, Bytes(maximumLength - TraversalAuthentication::overhead, 0x42));
    EXPECT_TRUE(keys.controller.open(largest, maximumLength));
    Bytes oversized = keys.host.seal(5, Bytes(maximumLength - TraversalAuthentication::overhead + 1, 0x42));
    EXPECT_FALSE(keys.controller.open(oversized, maximumLength));
    EXPECT_FALSE(keys.controller.open(largest, maximumLength - 1));
}

TEST(TraversalAuthentication, DifferentSessionsDeriveDifferentKeys) {
    const Bytes secret = randomBytes(32);
    auto first = sessionKeys(secret, UUID::random());
    auto second = sessionKeys(secret, UUID::random());
    // The secret is the same on both sides, so a refusal here shows that the session identifier
    // enters the key derivation.
    EXPECT_FALSE(second.controller.open(first.host.seal(5, bytesOf("x")), maximumLength));
    EXPECT_NE(first.host.seal(5, bytesOf("x")), second.host.seal(5, bytesOf("x")));
}

// python3-cryptography derives the keys on its own and seals a packet with
// each role's key; we must open the host's and produce the same controller packet.
const char* const pythonPeer = R"(
import sys
from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
secret, session, payload = bytes.fromhex(sys.argv[1]), sys.argv[2].encode(), bytes.fromhex(sys.argv[3])
def key(role):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=session, info=b"vantely-traversal-v1/" + role).derive(secret)
def seal(role, flag, kind):
    body = b"VLT\x04" + bytes([flag, kind]) + payload
    mac = hmac.HMAC(key(role), hashes.SHA256())
    mac.update(body)
    return body + mac.finalize()[:16]
print(seal(b"host", 0, 5).hex())
print(seal(b"controller", 1, 9).hex())
)";

TEST(TraversalAuthentication, AgreesWithPythonCryptography) {
    const Bytes secret = randomBytes(32);
    const UUID session = UUID::random();
    const Bytes payload = randomBytes(64);
    // The script uses the session text itself as the HKDF salt, so both sides must spell the UUID
    // in the same case; lower case would give other keys.
    auto result = runProcess({"/usr/bin/python3", "-c", pythonPeer, hexEncode(secret), session.uppercaseText(),
                              hexEncode(payload)});
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream lines(result.output);
    std::string hostHex, controllerHex;
    ASSERT_TRUE(lines >> hostHex >> controllerHex) << result.output;

    auto keys = sessionKeys(secret, session);
    auto opened = keys.controller.open(fromHex(hostHex), maximumLength);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->type, 5);
    EXPECT_EQ(opened->payload, payload);
    // Opening the host's packet proves the host key; producing the same controller packet byte for
    // byte proves the other key together with the layout and the tag's truncation to 16 bytes.
    EXPECT_EQ(hexEncode(keys.controller.seal(9, payload)), controllerHex);
}

TEST(TraversalAuthentication, PrintsNoKey) {
    auto keys = sessionKeys(randomBytes(32), UUID::random());
    std::ostringstream text;
    text << keys.host;
    EXPECT_EQ(text.str(), "TraversalAuthentication(<redacted>)");
}

}  // namespace
}  // namespace vantely
