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

constexpr auto standard = Profile::standard;
constexpr auto enhanced = Profile::enhanced;

struct PixelFormat {
    std::uint8_t bitsPerPixel = 32, depth = 24, bigEndian = 0, trueColour = 1;
};

Bytes serverInitHeader(std::uint16_t width, std::uint16_t height, PixelFormat format, std::uint32_t nameLength) {
    Bytes header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header.insert(header.end(), {format.bitsPerPixel, format.depth, format.bigEndian, format.trueColour});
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
    for (const auto& [reply, offered, result] : {Case{"RFB 003.008\n", standard, "standard"},
                                                 Case{"RFB 003.008\n", enhanced, "standard"},
                                                 Case{"RFB 003.889\n", enhanced, "enhanced"},
                                                 Case{"RFB 003.889\n", standard, "PairingError.unauthorized"},
                                                 Case{"RFB 003.888\n", enhanced, "PairingError.unauthorized"},
                                                 Case{"RFB 003.007\n", standard, "PairingError.unauthorized"},
                                                 Case{"RFB 003.008", standard, "PairingError.unauthorized"}}) {
        std::string chosen;
        std::string failed = failureOf([&] { chosen = caseName(NativeRFBOpening::chosenProfile(bytesOf(reply), offered)); });
        EXPECT_EQ(failed == "none" ? chosen : failed, result) << reply << caseName(offered);
    }
}

TEST(NativeRFBOpening, OnlyGuestConsentIsOfferedAndChosen) {
    EXPECT_EQ(failureOf([] { NativeRFBOpening::requireGuestConsentType(Bytes{0x1E, 0x20}); }), "none");
    EXPECT_EQ(failureOf([] { NativeRFBOpening::requireGuestConsentType(Bytes{0x1E, 0x23}); }),
              "GatewayError.nativeUnavailable");
    EXPECT_EQ(failureOf([] { NativeRFBOpening::requireGuestConsentType(Bytes{}); }), "GatewayError.nativeUnavailable");
    EXPECT_EQ(failureOf([] { NativeRFBOpening::requireGuestChoice(Bytes{0x20}); }), "none");
    EXPECT_EQ(failureOf([] { NativeRFBOpening::requireGuestChoice(Bytes{0x01}); }), "PairingError.unauthorized");
}

TEST(NativeRFBOpening, TheKeyExchangeIsBoundedByItsHeader) {
    struct Case {
        std::uint16_t generator, length;
        std::optional<std::size_t> accepted;
    };
    for (const auto& [generator, length, accepted] : {Case{2, 63, std::nullopt}, Case{2, 64, 64}, Case{5, 512, 512},
                                                      Case{2, 513, std::nullopt}, Case{1, 64, std::nullopt},
                                                      Case{0, 128, std::nullopt}}) {
        Bytes header;
        appendBigEndian(header, generator);
        appendBigEndian(header, length);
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
    for (const auto& [clientInit, profile, accepted] : {Case{{0x01}, standard, true}, Case{{0x81}, standard, false},
                                                        Case{{0x81}, enhanced, true}, Case{{0x01}, enhanced, false},
                                                        Case{{0x00}, standard, false}, Case{{0x01, 0x01}, standard, false}}) {
        EXPECT_EQ(failureOf([&] { NativeRFBOpening::requireClientInit(clientInit, profile); }),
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
    const Case cases[] = {
        {"standard, no name", serverInitHeader(1280, 800, {}, 0), standard, true},
        {"standard, 4096-byte name", serverInitHeader(1280, 800, {}, 4096), standard, true},
        {"standard, 4097-byte name", serverInitHeader(1280, 800, {}, 4097), standard, false},
        {"enhanced, 21-byte name", serverInitHeader(1280, 800, {}, 21), enhanced, false},
        {"enhanced, 22-byte name", serverInitHeader(1280, 800, {}, 22), enhanced, true},
        {"enhanced, 1024-byte name", serverInitHeader(1280, 800, {}, 1024), enhanced, true},
        {"enhanced, 1025-byte name", serverInitHeader(1280, 800, {}, 1025), enhanced, false},
        {"8 bits per pixel", serverInitHeader(640, 480, {8, 8, 0, 1}, 4), standard, true},
        {"16 bits per pixel, big-endian", serverInitHeader(640, 480, {16, 16, 1, 1}, 4), standard, true},
        {"24 bits per pixel", serverInitHeader(640, 480, {24, 24, 0, 1}, 4), standard, false},
        {"depth above bits per pixel", serverInitHeader(640, 480, {16, 24, 0, 1}, 4), standard, false},
        {"depth 0", serverInitHeader(640, 480, {32, 0, 0, 1}, 4), standard, false},
        {"big-endian flag 2", serverInitHeader(640, 480, {32, 24, 2, 1}, 4), standard, false},
        {"colour map", serverInitHeader(640, 480, {32, 24, 0, 0}, 4), standard, false},
        {"no width", serverInitHeader(0, 480, {}, 4), standard, false},
        {"no height", serverInitHeader(640, 0, {}, 4), standard, false},
        {"a byte short", Bytes(23, 1), standard, false},
    };
    for (const auto& [label, header, profile, accepted] : cases) {
        EXPECT_EQ(failureOf([&] { NativeRFBOpening::serverInitNameLength(header, profile); }),
                  accepted ? "none" : "GatewayError.nativeUnavailable")
            << label;
    }
    EXPECT_EQ(NativeRFBOpening::serverInitNameLength(serverInitHeader(1, 1, {}, 300), standard), 300u);
}

TEST(NativeRFBOpening, AnEnhancedServerNameCarriesItsMarkerAndFlags) {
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
    const Case cases[] = {
        {"zeros", Bytes(22, 0), true},
        {"other flag bits", name(5, 0xF3), true},
        {"flag bit 2", name(5, 0x04), false},
        {"flag bit 3", name(5, 0x08), false},
        {"no marker", name(1, 0x01), false},
        {"too short for the flags", Bytes(5, 0), false},
    };
    for (const auto& [label, bytes, accepted] : cases) {
        EXPECT_EQ(failureOf([&] { NativeRFBOpening::requireServerInitName(bytes, enhanced); }),
                  accepted ? "none" : "GatewayError.nativeUnavailable")
            << label;
        EXPECT_EQ(failureOf([&] { NativeRFBOpening::requireServerInitName(bytes, standard); }), "none") << label;
    }
}

}  // namespace
}  // namespace vantely
