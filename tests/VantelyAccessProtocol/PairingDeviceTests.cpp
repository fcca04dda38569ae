/*
 * Checks which device names and keys validate() accepts, when two devices are equal, and how
 * devices and pairing errors are read from JSON. Most cases start from a valid device made by
 * TestDevice and change one thing, so a failure can be traced to that change. The last test covers
 * the control character check on its own.
 */
#include "VantelyAccessProtocol/PairingDevice.hpp"

#include "Platform/Coding/Codec.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely {
namespace {

using testing::TestDevice;

std::string repeat(std::string_view unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
}

// Length is limited twice. The table has 64 characters pass at 256 bytes and fail at 512, so there
// is a byte limit besides the one of 64 characters. Characters are counted as a reader sees them,
// not as code points.
TEST(PairingDevice, NameRules) {
    const std::string thumbsUpDark = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBF";  // 8 bytes, one character
    const std::string grinning = "\xF0\x9F\x98\x80";                    // 4 bytes
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {repeat("a", 64), true},
        {repeat("a", 65), false},
        {"", false},
        {repeat(grinning, 64), true},        // 256 bytes
        {repeat(thumbsUpDark, 64), false},   // 64 characters, 512 bytes
        {repeat("e\xCC\x81", 64), true},     // "e" + combining acute counts once
        {"Family \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", false},  // joined with U+200D
        {"Tab\there", false},
        {"New\nline", false},
        {"Soft\xC2\xADhyphen", false},
        {"Right-to-left \xE2\x80\xAE", false},
        {"Kitchen / iPad", true},
    };
    // One valid key serves all cases, so only the name can make validate() fail.
    auto key = TestDevice::make("x").device.publicKey;
    for (const auto& c : cases) {
        PairingDevice device{UUID::random(), c.name, PairingDevice::Kind::iPad, key};
        if (c.valid) {
            EXPECT_NO_THROW(device.validate()) << c.name;
        } else {
            testing::expectPairingError(PairingError::invalidProof, [&] { device.validate(); });
        }
    }
}

TEST(PairingDevice, KeyRules) {
    auto device = TestDevice::make("Mac").device;
    // The same point in its shorter encoding: the key is refused for its form, not its value.
    auto compressed = crypto::P256PublicKey::fromUncompressed(device.publicKey).compressed();
    PairingDevice shortKey{device.id, device.name, device.kind, compressed};
    testing::expectPairingError(PairingError::invalidProof, [&] { shortKey.validate(); });

    PairingDevice offCurve = device;
    // Changes the end of the Y coordinate but keeps the length and the leading byte, so the form
    // is right and the point is wrong. That surfaces as a key parsing error, not as a pairing
    // error.
    offCurve.publicKey.back() ^= 0x01;
    EXPECT_THROW(offCurve.validate(), crypto::KeyParsingError);
}

TEST(PairingDevice, EqualityUsesCanonicalEquivalenceAndEveryField) {
    auto device = TestDevice::make("Caf\xC3\xA9").device;  // precomposed é
    PairingDevice decomposed = device;
    // The same letter written as "e" plus a combining accent. The bytes differ, so a plain string
    // comparison would call the devices unequal.
    decomposed.name = "Cafe\xCC\x81";
    EXPECT_EQ(device, decomposed);

    PairingDevice otherKey = device;
    // Only the new device's key is taken; id, name and kind stay equal.
    otherKey.publicKey = TestDevice::make("Café").device.publicKey;
    EXPECT_FALSE(device == otherKey);
    PairingDevice otherKind = device;
    otherKind.kind = PairingDevice::Kind::iPhone;
    EXPECT_FALSE(device == otherKind);
}

TEST(PairingDevice, DecodingRequiresEveryFieldAndAKnownKind) {
    const std::string key = base64Encode(TestDevice::make("x").device.publicKey);
    // Only the kind varies, so the accepted "iPhone" shows that the rest of the document is good
    // and that "iphone" fails for its case alone.
    auto document = [&](std::string kind) {
        return R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"n","kind":")" + kind + R"(","publicKey":")" +
               key + "\"}";
    };
    EXPECT_EQ(coding::decodeJSON<PairingDevice>(document("iPhone"), 4096).kind, PairingDevice::Kind::iPhone);
    EXPECT_THROW(coding::decodeJSON<PairingDevice>(document("iphone"), 4096), coding::DecodingError);
    // The kind is known here, but name and publicKey are absent.
    EXPECT_THROW(coding::decodeJSON<PairingDevice>(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","kind":"mac"})", 4096),
                 coding::DecodingError);
}

TEST(PairingError, CodesAsCaseNames) {
    EXPECT_EQ(coding::decode<PairingError>(coding::JSON("invalidProof")), PairingError::invalidProof);
    EXPECT_THROW(coding::decode<PairingError>(coding::JSON("InvalidProof")), coding::DecodingError);
    // A number is refused although the cases have integer values; the JSON form is the name only.
    EXPECT_THROW(coding::decode<PairingError>(coding::JSON(3)), coding::DecodingError);
    EXPECT_EQ(coding::encode(PairingError::corruptState), coding::JSON("corruptState"));
    // Pins the integer value, so inserting or reordering cases ahead of this one makes the test
    // fail.
    EXPECT_EQ(static_cast<int>(PairingError::corruptState), 10);
    EXPECT_STREQ(PairingFailure(PairingError::capacity).what(), "capacity");
}

TEST(ControlCharacters, ScalarsOfCategoriesCcAndCf) {
    EXPECT_FALSE(containsControlCharacters(""));
    // The emoji's bytes after the first lie between 0x80 and 0x9F, where the code points are
    // control characters. The name passes only if whole scalars are examined, not single bytes.
    EXPECT_FALSE(containsControlCharacters("Plain name \xF0\x9F\x98\x80"));
    // Covers encodings of one, two and three bytes, and a control character that follows ordinary
    // text.
    for (const char* text : {"\x01", "a\x7F", "\xC2\x85", "\xE2\x80\x8C", "\xE2\x80\x8E", "\xE2\x81\xA6", "\xEF\xBB\xBF"})
        EXPECT_TRUE(containsControlCharacters(text)) << text;
}

}  // namespace
}  // namespace vantely
