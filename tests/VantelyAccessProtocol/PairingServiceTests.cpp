/*
 * Pins down the JSON form of the pairing messages and the code shown to people for a device claim.
 * Most tests encode a value, look at the JSON itself, then decode it again, so a change on either
 * side shows up. Fixtures supply signed payloads with random identifiers, which is why checks
 * compare parts or round trips, not whole literal texts.
 */
#include <sstream>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely {
namespace {

using testing::GroupBuilder;
using testing::TestDevice;

PairingReply decodeReply(const std::string& text) { return coding::decodeJSON<PairingReply>(text, 1 << 20); }

TEST(PairingReply, DecodesTheSmallCases) {
    EXPECT_TRUE(std::holds_alternative<PairingReply::Ok>(decodeReply(R"({"ok":{}})").value));
    auto failure = decodeReply(R"({"failure":{"_0":"expired"}})");
    EXPECT_EQ(std::get<PairingReply::Failure>(failure.value).value, PairingError::expired);
    // Case names are matched exactly, so a capital letter makes the value undecodable. The reply
    // must also hold one case: two keys or no key is refused as well.
    EXPECT_THROW(decodeReply(R"({"failure":{"_0":"Expired"}})"), coding::DecodingError);
    EXPECT_THROW(decodeReply(R"({"ok":{},"failure":{"_0":"expired"}})"), coding::DecodingError);
    EXPECT_THROW(decodeReply(R"({})"), coding::DecodingError);
}

TEST(PairingReply, InvitationWithoutPolicyStaysWithout) {
    GroupBuilder group;
    PairingReply reply{PairingReply::Invitation{
        group.administrator.sign(DeviceInvitation{UUID::random(), group.groupID(), "https://access.vantely.app", 10,
                                                  20, randomBytes(32), randomBytes(32)}),
        group.bundle.genesis, std::nullopt}};
    auto text = coding::canonicalJSON(reply);
    EXPECT_EQ(text.find("\"policy\""), std::string::npos);
    auto decoded = decodeReply(text);
    EXPECT_FALSE(std::get<PairingReply::Invitation>(decoded.value).policy.has_value());
    // Encoding the decoded reply again must give identical text, so a missing policy cannot come
    // back as null.
    EXPECT_EQ(coding::canonicalJSON(decoded), text);
}

TEST(PairingCommand, ClaimCarriesTokenAndNeverPrintsIt) {
    GroupBuilder group;
    auto phone = TestDevice::make("Phone", PairingDevice::Kind::iPhone);
    DeviceClaim claim{UUID::random(), UUID::random(), group.groupID(), phone.device, Bytes(32, 1), Bytes(32, 2),
                      Bytes(32, 3)};
    PairingCommand command{PairingCommand::Claim{phone.sign(claim), Bytes(32, 9)}};
    auto json = coding::encode(command);
    // The token stands beside the signed claim under "_0", outside what the phone signed.
    EXPECT_EQ(json["claim"]["redemptionToken"], base64Encode(Bytes(32, 9)));
    EXPECT_TRUE(json["claim"]["_0"].contains("signature"));
    auto decoded = coding::decodeJSON<PairingCommand>(json.dump(), 1 << 20);
    EXPECT_EQ(std::get<PairingCommand::Claim>(decoded.value).claim.payload, claim);

    std::ostringstream out;
    out << command << ' ' << PairingCommand{PairingCommand::Inspect{UUID::random()}};
    EXPECT_EQ(out.str(), "PairingCommand(<redacted>) PairingCommand(<redacted>)");
}

TEST(PairingQuery, AbsentIdentifiersAreLeftOut) {
    PairingQuery query{PairingQuery::Operation::cancel, UUID::random(), std::nullopt, std::nullopt, 5, UUID::random()};
    auto text = coding::canonicalJSON(query);
    EXPECT_EQ(text.find("invitationID"), std::string::npos);
    EXPECT_EQ(text.find("claimID"), std::string::npos);
    auto decoded = coding::decodeJSON<PairingQuery>(text, 4096);
    EXPECT_FALSE(decoded.invitationID || decoded.claimID);
    EXPECT_EQ(decoded.operation, PairingQuery::Operation::cancel);
}

TEST(ConfirmationCode, SixDigitsFromTheDigestPrefix) {
    Bytes digest(32, 0);
    // The first four bytes are read big-endian and reduced modulo 1,000,000. Here the remainder is
    // 0, so leading zeros must be kept; below, 4,294,967,295 leaves 967,295.
    digest[0] = 0x00, digest[1] = 0x0F, digest[2] = 0x42, digest[3] = 0x40;  // 1,000,000
    EXPECT_EQ(DeviceClaim::confirmationCode(digest), "000 000");
    std::fill(digest.begin(), digest.begin() + 4, 0xFF);  // 4,294,967,295
    EXPECT_EQ(DeviceClaim::confirmationCode(digest), "967 295");

    auto phone = TestDevice::make("Phone", PairingDevice::Kind::iPhone);
    DeviceClaim claim{UUID::random(), UUID::random(), UUID::random(), phone.device, Bytes(32, 1), Bytes(32, 2),
                      Bytes(32, 3)};
    EXPECT_EQ(claim.confirmationCode(), DeviceClaim::confirmationCode(PairingCrypto::digest(claim)));
    // The expected code is recomputed from the altered copy, so the method must digest the claim
    // as it stands at the call.
    auto otherProof = claim;
    otherProof.proof[0] ^= 1;
    EXPECT_EQ(otherProof.confirmationCode(), DeviceClaim::confirmationCode(PairingCrypto::digest(otherProof)));
}

}  // namespace
}  // namespace vantely
