/*
 * Fixes the exact bytes of canonical JSON, on which the digests and signatures of pairing records
 * rest. The tests compare it with a literal, with its own SHA-256 digest and with the output of a
 * separate JSON encoder run as a child process. The last test sends a signed record through
 * altered JSON and back, to show that the canonical form comes from the decoded value and not from
 * the received text.
 */
#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using testing::GroupBuilder;
using testing::TestDevice;

// Some JSON encoders write a slash as a backslash and a slash, which would change the bytes. The
// key bytes 1, 2, 3 appear in Base64 as AQID.
TEST(CanonicalJSON, DeviceKeysAreOrderedCompactAndKeepSlashes) {
    PairingDevice device{*UUID::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff"), "Kitchen/Den", PairingDevice::Kind::mac,
                         Bytes{1, 2, 3}};
    EXPECT_EQ(textOf(PairingCrypto::canonicalJSON(device)),
              R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","kind":"mac","name":"Kitchen/Den","publicKey":"AQID"})");
}

TEST(CanonicalJSON, DigestOfBytesHashesTheBytesAndOfARecordItsCanonicalJSON) {
    EXPECT_EQ(hexEncode(PairingCrypto::digest(Bytes{1, 2, 3})),
              "039058c6f2c0cb492c533b0a4d14ef77cc0f78abccced5287d84a1a2011cfb81");
    PairingDevice device{UUID::random(), "Mac", PairingDevice::Kind::mac, Bytes{1, 2, 3}};
    EXPECT_EQ(PairingCrypto::digest(device), crypto::sha256(PairingCrypto::canonicalJSON(device)));
}

TEST(CanonicalJSON, AgreesWithAnIndependentEncoder) {
    GroupBuilder group;
    // The name holds a curly apostrophe and two Japanese characters as UTF-8 bytes, plus a slash,
    // so escaping differences would show.
    auto tablet = TestDevice::make("Ana\xE2\x80\x99s iPad / \xE6\x97\xA5\xE6\x9C\xAC", PairingDevice::Kind::iPad);
    group.append(group.administrator, group.admission(tablet.device));
    // The tablet signs its own revocation, so its admission has to come first. Dissolving the
    // group comes last.
    group.append(tablet, PolicyMutation::Revoke{tablet.device.id});
    group.append(group.administrator, PolicyMutation::Dissolve{});

    DeviceClaim claim{UUID::random(), UUID::random(), group.groupID(), tablet.device,
                      randomBytes(32),  randomBytes(32), randomBytes(32)};
    // Covers an empty optional and a negative number.
    PairingQuery query{PairingQuery::Operation::group, group.groupID(), std::nullopt, UUID::random(), -5, UUID::random()};
    PairingReply reply{PairingReply::Invitation{
        group.administrator.sign(DeviceInvitation{UUID::random(), group.groupID(), "https://access.vantely.app", 1, 2,
                                                  randomBytes(32), randomBytes(32)}),
        group.bundle.genesis, group.bundle}};

    std::vector<coding::JSON> values = {coding::encode(tablet.device), coding::encode(group.bundle.genesis.payload),
                                        coding::encode(claim),          coding::encode(query),
                                        coding::encode(group.bundle),   coding::encode(reply)};
    // The independent encoder reads a pretty-printed, ASCII-escaped form, so key
    // order, spacing and escapes all come from it.
    coding::JSON documents = coding::JSON::array();
    // Each document is stored as a string inside the array, so the script parses twice: once for
    // the array and once for each element.
    for (const auto& value : values) documents.push_back(value.dump(3, ' ', true));
    auto result = testing::runProcess(
        {"/usr/bin/python3", "-c",
         "import json,sys\n"
         "for d in json.load(sys.stdin):\n"
         "    print(json.dumps(json.loads(d), sort_keys=True, separators=(',',':'), ensure_ascii=False))\n"},
        documents.dump());
    // Without a clean exit the output lines mean nothing, so the test stops here.
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream lines(result.output);
    // The script prints one line per document in input order, so lines and values pair up by
    // position.
    for (const auto& value : values) {
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, coding::dumpCanonical(value));
    }
}

TEST(CanonicalJSON, IsRebuiltFromTheDecodedValue) {
    auto device = TestDevice::make("Mac");
    GroupGenesis genesis{UUID::random(), device.device, UUID::random(), 42};
    auto signedGenesis = device.sign(genesis);
    auto json = coding::encode(signedGenesis);
    // What a peer might send: lower-case UUIDs, another key order, spaces and a member we do not know.
    json["payload"]["groupID"] = genesis.groupID.lowercaseText();
    // The decoded type has no place for this member, so it is gone when the payload is encoded
    // again.
    json["payload"]["comment"] = "ignored";
    std::string received = json.dump(2);
    auto decoded = coding::decodeJSON<SignedPairing<GroupGenesis>>(received, 65536);
    EXPECT_EQ(PairingCrypto::canonicalJSON(decoded.payload), PairingCrypto::canonicalJSON(genesis));
    // The signature was made before the JSON was altered and still verifies, since the decoded
    // payload has the same canonical bytes.
    EXPECT_NO_THROW(decoded.verify(device.device.publicKey, device.device.id));
}

}  // namespace
}  // namespace vantely
