/*
 * Checks the JSON form in which a device profile is stored, in both directions. Decoding is
 * lenient about values it can replace, such as an unknown kind string or an invalid identifier,
 * but throws on a wrong type, a missing kind, broken JSON or too much input. Encoding writes just
 * the kind and, where there is one, the identifier; derived answers like the artwork variant are
 * worked out again after decoding. The last test joins both halves by decoding what it has
 * encoded.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Coding/DecodingError.hpp"
#include "VantelyClient/RemoteDeviceProfile.hpp"

namespace vantely {
namespace {

// Passed to each decode call here; the over-limit case below is sized from it.
constexpr std::size_t deviceProfileTestMaximumBytes = 4096;

struct StoredProfileCase {
    const char* label;
    std::string json;
    std::optional<std::string> expectedIdentifier;
    RemoteDeviceKind expectedKind;
};

// The stored kind wins over the catalog, with one exception: "laptop" beside "Mac17,5" becomes
// macBookNeo, while "laptop" beside "MacBookPro18,3" stays. An unknown kind turns into computer
// even if the identifier would give a better one, so "Mac15,4" with "Imac" is not read as an iMac.
// The identifier goes through the usual trimming and checks, and a bad one is dropped without
// losing the kind.
TEST(DeviceProfileCoding, DecodesTheStoredForm) {
    const StoredProfileCase cases[] = {
        {"laptop with a MacBook Neo identifier", R"({"modelIdentifier":"Mac17,5","kind":"laptop"})", "Mac17,5",
         RemoteDeviceKind::macBookNeo},
        {"laptop with another identifier stays", R"({"modelIdentifier":"MacBookPro18,3","kind":"laptop"})",
         "MacBookPro18,3", RemoteDeviceKind::laptop},
        {"laptop without identifier", R"({"kind":"laptop"})", std::nullopt, RemoteDeviceKind::laptop},
        {"unknown kind alone", R"({"kind":"toaster"})", std::nullopt, RemoteDeviceKind::computer},
        {"unknown kind with an identifier is not inferred", R"({"modelIdentifier":"Mac15,4","kind":"Imac"})", "Mac15,4",
         RemoteDeviceKind::computer},
        {"stored kind kept over the catalog", R"({"modelIdentifier":"Mac15,4","kind":"mac-mini"})", "Mac15,4",
         RemoteDeviceKind::macMini},
        {"identifier trimmed again", R"({"modelIdentifier":"  Mac15,4\n","kind":"imac"})", "Mac15,4",
         RemoteDeviceKind::imac},
        {"invalid identifier dropped", R"({"modelIdentifier":"Mac15,4\t1","kind":"imac"})", std::nullopt,
         RemoteDeviceKind::imac},
        {"null identifier", R"({"modelIdentifier":null,"kind":"server"})", std::nullopt, RemoteDeviceKind::server},
        {"unknown keys ignored", R"({"kind":"tablet","catalogKey":"ipad13,1"})", std::nullopt,
         RemoteDeviceKind::tablet},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const auto profile = decodeRemoteDeviceProfile(row.json, deviceProfileTestMaximumBytes);
        EXPECT_EQ(profile.modelIdentifier(), row.expectedIdentifier);
        EXPECT_EQ(profile.kind(), row.expectedKind);
    }
}

// The JSON has no lookup key, yet the yellow variant is found, so the key is derived from the
// identifier on decoding, with "@ECOLOR" matching the table's lower-case form.
TEST(DeviceProfileCoding, DecodedCatalogKeyIsRebuilt) {
    const auto profile = decodeRemoteDeviceProfile(R"({"modelIdentifier":"Mac15,4@ECOLOR=3","kind":"imac"})",
                                                   deviceProfileTestMaximumBytes);
    EXPECT_EQ(profile.artworkVariant(), (RemoteDeviceArtworkVariant{RemoteDeviceArtworkVariant::Palette::imac,
                                                                    RemoteDeviceArtworkVariant::Color::yellow}));
}

struct UnreadableProfileCase {
    const char* label;
    std::string json;
};

// An unknown kind string is tolerated, but a kind that is absent or not a string is an error. The
// last row is valid JSON followed by 4096 blanks, 4111 bytes in all, so its size is the one reason
// to refuse it.
TEST(DeviceProfileCoding, RefusesDocumentsOfAnotherShape) {
    const UnreadableProfileCase cases[] = {
        {"no kind", R"({"modelIdentifier":"Mac15,4"})"},
        {"kind not a string", R"({"kind":5})"},
        {"identifier not a string", R"({"modelIdentifier":15,"kind":"imac"})"},
        {"not an object", R"(["imac"])"},
        {"not JSON", R"({"kind":"imac")"},
        {"over the limit", R"({"kind":"imac"})" + std::string(deviceProfileTestMaximumBytes, ' ')},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW(decodeRemoteDeviceProfile(row.json, deviceProfileTestMaximumBytes), coding::DecodingError);
    }
}

struct EncodedProfileCase {
    const char* label;
    RemoteDeviceProfile profile;
    std::string expected;
};

// The expected text is compared byte for byte: "kind" comes first, no spaces are written, a
// missing identifier leaves its key out instead of writing null, and "é" stays unescaped. The
// identifier is written trimmed, as the profile holds it.
TEST(DeviceProfileCoding, EncodesTwoKeysAndReadsBackEqual) {
    const EncodedProfileCase cases[] = {
        {"identifier and kind", RemoteDeviceProfile(" MacBookPro18,3 "),
         R"({"kind":"macbook-pro","modelIdentifier":"MacBookPro18,3"})"},
        {"no identifier", RemoteDeviceProfile(std::nullopt, RemoteDeviceKind::singleBoard),
         R"({"kind":"single-board"})"},
        {"identifier beyond ASCII", RemoteDeviceProfile("Café-Mac", RemoteDeviceKind::pcTower),
         R"({"kind":"pc-tower","modelIdentifier":"Café-Mac"})"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const auto json = encodeRemoteDeviceProfile(row.profile);
        EXPECT_EQ(json, row.expected);
        // Whole-profile equality here covers both the identifier and the kind.
        EXPECT_EQ(decodeRemoteDeviceProfile(json, deviceProfileTestMaximumBytes), row.profile);
    }
}

}  // namespace
}  // namespace vantely
