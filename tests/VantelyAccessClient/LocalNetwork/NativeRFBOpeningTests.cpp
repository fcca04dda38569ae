// The rules of a guest's RFB opening, without streams: tables of what each
// side may send.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeRFBOpening.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"

namespace vantely {
namespace {

using Profile = NativeGuestProfile;
using testing::failureOf;

constexpr auto standardProfile = Profile::standard;
constexpr auto enhancedProfile = Profile::enhanced;

// The defaults are a format that is accepted, so a row passing {} tests something else. Rows with
// values fill the fields by position, in the order in which they are written to the header.
struct ServerPixelFormat {
    std::uint8_t bitsPerPixel = 32, depth = 24, bigEndian = 0, trueColour = 1;
};

// Lays out the 24 bytes before the name: width 2, height 2, pixel format 16, name length 4, with
// numbers in big-endian order.
Bytes serverInitHeader(std::uint16_t width, std::uint16_t height, ServerPixelFormat format, std::uint32_t nameLength) {
    Bytes header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header.insert(header.end(), {format.bitsPerPixel, format.depth, format.bigEndian, format.trueColour});
    // Fills the other 12 bytes of the pixel format with values that make no sense as colour maxima
    // and shifts. Rows with this filler are accepted, so the check must leave these bytes alone.
    header.insert(header.end(), 12, 0xEE);
    appendBigEndian(header, nameLength);
    return header;
}

TEST(NativeRFBOpening, TheGuestsVersionReplyPicksTheProfile) {
    struct Case {
        std::string reply;
        Profile offered;
        std::string result;
    };
    // A guest may go down from an enhanced offer to standard but not up from a standard one.
    // Version 003.888 is refused even under an enhanced offer, and the last reply lacks its
    // newline and is only 11 bytes long.
    for (const auto& [reply, offered, result] : {Case{"RFB 003.008\n", standardProfile, "standard"},
                                                 Case{"RFB 003.008\n", enhancedProfile, "standard"},
                                                 Case{"RFB 003.889\n", enhancedProfile, "enhanced"},
                                                 Case{"RFB 003.889\n", standardProfile, "PairingError.unauthorized"},
                                                 Case{"RFB 003.888\n", enhancedProfile, "PairingError.unauthorized"},
                                                 Case{"RFB 003.007\n", standardProfile, "PairingError.unauthorized"},
                                                 Case{"RFB 003.008", standardProfile, "PairingError.unauthorized"}}) {
        // Stays empty when chosenProfile() throws. The comparison below then uses the failure's
        // name, so one expected string covers both outcomes.
        std::string chosen;
        // Captured by name: clang 14 cannot capture a structured binding.
        std::string failed = failureOf([&, &reply = reply, &offered = offered] {
            chosen = caseName(NativeRFBOpening::chosenProfile(bytesOf(reply), offered));
        });
        EXPECT_EQ(failed == "none" ? chosen : failed, result) << reply << caseName(offered);
    }
}

TEST(NativeRFBOpening, OnlyGuestConsentIsOfferedAndChosen) {
    // The list is passed without its count byte. Other types beside 0x20 do no harm here, while a
    // list without it, or an empty one, is the server's failure and not the guest's.
    EXPECT_EQ(failureOf([] { NativeRFBOpening::requireGuestConsentType(Bytes{0x1E, 0x20}); }), "none");
    EXPECT_EQ(failureOf([] { NativeRFBOpening::requireGuestConsentType(Bytes{0x1E, 0x23}); }),
              "GatewayError.nativeUnavailable");
    EXPECT_EQ(failureOf([] { NativeRFBOpening::requireGuestConsentType(Bytes{}); }), "GatewayError.nativeUnavailable");
    EXPECT_EQ(failureOf([] { NativeRFBOpening::requireGuestChoice(Bytes{0x20}); }), "none");
    // A wrong choice is blamed on the guest, hence a PairingError where the server's list gives a
    // GatewayError.
    EXPECT_EQ(failureOf([] { NativeRFBOpening::requireGuestChoice(Bytes{0x01}); }), "PairingError.unauthorized");
}

TEST(NativeRFBOpening, TheKeyExchangeIsBoundedByItsHeader) {
    struct Case {
        std::uint16_t generator, length;
        std::optional<std::size_t> accepted;
    };
    // Both ends of the range 64 to 512 are accepted, and the value just outside each is not.
    // Generator 5 shows that 2 is a minimum and not the one permitted value.
    for (const auto& [generator, length, accepted] : {Case{2, 63, std::nullopt}, Case{2, 64, 64}, Case{5, 512, 512},
                                                      Case{2, 513, std::nullopt}, Case{1, 64, std::nullopt},
                                                      Case{0, 128, std::nullopt}}) {
        Bytes header;
        appendBigEndian(header, generator);
        appendBigEndian(header, length);
        // Remains empty if keyLength() throws before the assignment, so it can be compared
        // directly with the expected optional.
        std::optional<std::size_t> read;
        std::string failed = failureOf([&] { read = NativeRFBOpening::keyLength(header); });
        EXPECT_EQ(read, accepted) << generator << "/" << length;
        EXPECT_EQ(failed, accepted ? "none" : "GatewayError.nativeUnavailable") << generator << "/" << length;
    }
}

TEST(NativeRFBOpening, TheClientInitIsTheProfilesOne) {
    struct Case {
        Bytes clientInit;
        Profile profile;
        bool accepted;
    };
    // The match is exact in value and in length: 0x00 is refused under standard, and so are two
    // bytes of which the first would be right.
    for (const auto& [clientInit, profile, accepted] : {Case{{0x01}, standardProfile, true}, Case{{0x81}, standardProfile, false},
                                                        Case{{0x81}, enhancedProfile, true}, Case{{0x01}, enhancedProfile, false},
                                                        Case{{0x00}, standardProfile, false}, Case{{0x01, 0x01}, standardProfile, false}}) {
        EXPECT_EQ(failureOf([&clientInit = clientInit, &profile = profile] {
                      NativeRFBOpening::requireClientInit(clientInit, profile);
                  }),
                  accepted ? "none" : "PairingError.unauthorized")
            << hexEncode(clientInit) << caseName(profile);
    }
}

TEST(NativeRFBOpening, TheServerInitHeaderIsChecked) {
    struct Case {
        const char* label;
        Bytes header;
        Profile profile;
        bool accepted;
    };
    // Names may have up to 4096 bytes under standard and 22 to 1024 under enhanced. The pixel
    // format needs 8, 16 or 32 bits per pixel, a depth from 1 up to that number, a big-endian flag
    // of 0 or 1, and true colour. The last row is 23 bytes long, one less than a header.
    const Case cases[] = {
        {"standardProfile, no name", serverInitHeader(1280, 800, {}, 0), standardProfile, true},
        {"standardProfile, 4096-byte name", serverInitHeader(1280, 800, {}, 4096), standardProfile, true},
        {"standardProfile, 4097-byte name", serverInitHeader(1280, 800, {}, 4097), standardProfile, false},
        {"enhancedProfile, 21-byte name", serverInitHeader(1280, 800, {}, 21), enhancedProfile, false},
        {"enhancedProfile, 22-byte name", serverInitHeader(1280, 800, {}, 22), enhancedProfile, true},
        {"enhancedProfile, 1024-byte name", serverInitHeader(1280, 800, {}, 1024), enhancedProfile, true},
        {"enhancedProfile, 1025-byte name", serverInitHeader(1280, 800, {}, 1025), enhancedProfile, false},
        {"8 bits per pixel", serverInitHeader(640, 480, {8, 8, 0, 1}, 4), standardProfile, true},
        {"16 bits per pixel, big-endian", serverInitHeader(640, 480, {16, 16, 1, 1}, 4), standardProfile, true},
        {"24 bits per pixel", serverInitHeader(640, 480, {24, 24, 0, 1}, 4), standardProfile, false},
        {"depth above bits per pixel", serverInitHeader(640, 480, {16, 24, 0, 1}, 4), standardProfile, false},
        {"depth 0", serverInitHeader(640, 480, {32, 0, 0, 1}, 4), standardProfile, false},
        {"big-endian flag 2", serverInitHeader(640, 480, {32, 24, 2, 1}, 4), standardProfile, false},
        {"colour map", serverInitHeader(640, 480, {32, 24, 0, 0}, 4), standardProfile, false},
        {"no width", serverInitHeader(0, 480, {}, 4), standardProfile, false},
        {"no height", serverInitHeader(640, 0, {}, 4), standardProfile, false},
        {"a byte short", Bytes(23, 1), standardProfile, false},
    };
    for (const auto& [label, header, profile, accepted] : cases) {
        EXPECT_EQ(failureOf([&header = header, &profile = profile] {
                      NativeRFBOpening::serverInitNameLength(header, profile);
                  }),
                  accepted ? "none" : "GatewayError.nativeUnavailable")
            << label;
    }
    // The table ignores the returned length, so it is checked here. 300 is 0x012C and fills two
    // bytes, so a wrong byte order would show. A screen of 1 by 1 is accepted as well.
    EXPECT_EQ(NativeRFBOpening::serverInitNameLength(serverInitHeader(1, 1, {}, 300), standardProfile), 300u);
}

TEST(NativeRFBOpening, AnEnhancedServerNameCarriesItsMarkerAndFlags) {
    // Gives a name of 22 zero bytes, the shortest enhanced length, with one byte changed, so a
    // refusal can be traced to that byte.
    auto name = [](std::size_t index, std::uint8_t value) {
        Bytes bytes(22, 0);
        bytes[index] = value;
        return bytes;
    };
    struct Case {
        const char* label;
        Bytes name;
        bool accepted;
    };
    // The byte at index 5 holds the flags, and bits 2 and 3 must be clear: 0xF3 is 1111 0011,
    // which sets the other six and is accepted. A nonzero byte at index 1 breaks the marker. A
    // name of five bytes ends just before the flags.
    const Case cases[] = {
        {"zeros", Bytes(22, 0), true},
        {"other flag bits", name(5, 0xF3), true},
        {"flag bit 2", name(5, 0x04), false},
        {"flag bit 3", name(5, 0x08), false},
        {"no marker", name(1, 0x01), false},
        {"too short for the flags", Bytes(5, 0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { NativeRFBOpening::requireServerInitName(c.name, enhancedProfile); }),
                  c.accepted ? "none" : "GatewayError.nativeUnavailable")
            << c.label;
        // The same names pass under the standard profile, including the five-byte one, because
        // marker and flags are required only of an enhanced server.
        EXPECT_EQ(failureOf([&] { NativeRFBOpening::requireServerInitName(c.name, standardProfile); }), "none")
            << c.label;
    }
}

}  // namespace
}  // namespace vantely
