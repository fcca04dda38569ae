/*
 * Tests how a device pairing link is created, written as a URL, read back and used to claim an
 * invitation. The fixture builds a new group, invitation ID and link for each test, and its
 * helpers turn a payload into URL text and parse it at one fixed time. The service host that a URL
 * must name comes from process-wide settings. Tests that need another host override those settings
 * for a scope, so a URL has to be built and parsed while the intended override is in force.
 */
#include <sstream>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Base64.hpp"
#include "VantelyAccessProtocol/DevicePairingLink.hpp"
#include "VantelyAccessProtocol/LinkConstants.hpp"
#include "tests/VantelyAccessProtocol/LinkDeploymentCases.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/ScopedServiceSettings.hpp"

namespace vantely {
namespace {

using testing::expectPairingError;
using testing::GroupBuilder;
using testing::TestDevice;

// A fixed clock passed to the parser, so the expiry limits can be tested to the second without
// depending on the real time.
constexpr std::int64_t linkNow = 1'800'000'000;
const URL serviceURL = *URL::parse("https://access.vantely.app");

// Member order matters: the initializer of link calls make(), which reads group and invitationID,
// so both must be declared before it. GoogleTest constructs the fixture anew for each test, so IDs
// and secrets are not shared between tests.
struct JoinLinkTest : ::testing::Test {
    GroupBuilder group;
    UUID invitationID = UUID::random();
    DevicePairingLink link = make(linkNow + 600);

    // Each call draws a new secret but keeps the group and invitation ID, so two links from one
    // fixture differ in their secret even when all arguments are equal.
    DevicePairingLink make(std::int64_t expiresAt, const URL& service = serviceURL) const {
        return DevicePairingLink::create(group.bundle.genesis.payload, service, std::nullopt, invitationID, expiresAt);
    }

    /// The JSON payload form, which the system reads but never writes.
    coding::JSON jsonPayload() const {
        DevicePairingLink::Wire wire;
        wire.g = link.groupID();
        wire.i = invitationID;
        wire.a = link.administratorID();
        wire.k = crypto::P256PublicKey::fromUncompressed(link.administratorPublicKey()).compressed();
        wire.h = link.genesisDigest();
        wire.n = link.name();
        wire.e = link.expiresAt();
        // A new random secret, not the one in link. A link parsed from this payload therefore has
        // another redemption token, and expectSameLink() would fail on it.
        wire.s = randomBytes(32);
        wire.u = std::string(link_constants::builtInServiceBaseURL);
        return coding::encode(wire);
    }

    // The host is read from the settings at the moment of the call. Call this inside the scope of
    // a settings override, or the URL will name the wrong deployment. The path carries the
    // fixture's invitation ID whatever the payload says.
    std::string urlWithPayload(ByteView payload, const std::string& prefix = "") const {
        const std::string host = settings::processServiceSettings().serviceHost;
        return (prefix.empty() ? "https://" + host + "/join/" + invitationID.lowercaseText() : prefix) + "#" +
               base64URLEncode(payload);
    }

    // Text that is not a URL at all fails with the same invalidLink error as a URL the link parser
    // refuses, so callers can expect one error for both.
    static DevicePairingLink parse(const std::string& text, bool allowLocalHTTP = false) {
        auto url = URL::parse(text);
        if (!url) fail(PairingError::invalidLink);
        return DevicePairingLink::parse(*url, linkNow, allowLocalHTTP);
    }

    // Compares against the group the link was made from rather than against link itself, so an
    // error made alike in creating and parsing still shows. It expects the default service, so it
    // does not suit links made for another one.
    void expectSameLink(const DevicePairingLink& parsed) const {
        EXPECT_EQ(parsed.invitationID(), invitationID);
        EXPECT_EQ(parsed.groupID(), group.groupID());
        EXPECT_EQ(parsed.administratorID(), group.administrator.device.id);
        EXPECT_EQ(parsed.administratorPublicKey(), group.administrator.device.publicKey);
        EXPECT_EQ(parsed.name(), group.administrator.device.name);
        EXPECT_EQ(parsed.genesisDigest(), PairingCrypto::digest(group.bundle.genesis.payload));
        EXPECT_EQ(parsed.serviceURL().absoluteString(), serviceURL.absoluteString());
        EXPECT_EQ(parsed.redemptionToken(), link.redemptionToken());  // same secret
    }
};

TEST_F(JoinLinkTest, RoundTripsInBothURLForms) {
    auto url = link.joinURL();
    EXPECT_TRUE(url.absoluteString().starts_with("https://access.vantely.app/join/" + invitationID.lowercaseText() + "#"));
    expectSameLink(DevicePairingLink::parse(url, linkNow, false));

    auto appForm = "vantely://join/" + invitationID.lowercaseText() + "#" + *url.fragment();
    expectSameLink(parse(appForm));

    // Links are written with a lower-case ID but read in either case. The host gets no such
    // freedom: RefusesMalformedURLs expects a capital letter there to fail.
    auto upperCase = "https://access.vantely.app/join/" + invitationID.uppercaseText() + "#" + *url.fragment();
    expectSameLink(parse(upperCase));
}

TEST_F(JoinLinkTest, CompactRecordOmitsTheBuiltInOrigin) {
    auto record = link.encodeCompact();
    EXPECT_EQ(record.size(), 140 + link.name().size());  // fixed fields, then the name
    // The caller hands in the invitation ID, which a join URL carries in its path.
    auto decoded = DevicePairingLink::decodeCompact(record, invitationID);
    EXPECT_EQ(decoded.serviceURL().absoluteString(), link_constants::builtInServiceBaseURL);
    EXPECT_EQ(decoded.encodeCompact(), record);

    auto local = make(linkNow + 60, *URL::parse("http://127.0.0.1:8443"));
    auto localRecord = local.encodeCompact();
    EXPECT_EQ(textOf(localRecord).substr(localRecord.size() - 21), "http://127.0.0.1:8443");
}

TEST_F(JoinLinkTest, ReadsTheJSONPayload) {
    auto json = jsonPayload();
    auto parsed = parse(urlWithPayload(viewOf(json.dump())));
    EXPECT_EQ(parsed.invitationID(), invitationID);
    EXPECT_EQ(parsed.name(), link.name());

    json["i"] = UUID::random().uppercaseText();  // the path names another invitation
    // A mismatch between path and payload is reported as expired, not as invalidLink, although the
    // payload itself decodes.
    expectPairingError(PairingError::expired, [&] { parse(urlWithPayload(viewOf(json.dump()))); });
}

TEST_F(JoinLinkTest, APayloadThatDoesNotDecodeIsAnInvalidLink) {
    // Both helpers start from a newly encoded valid payload, so a case carries one defect and
    // cannot inherit another from the case before.
    auto without = [&](const char* key) {
        auto json = jsonPayload();
        json.erase(key);
        return json.dump();
    };
    auto with = [&](const char* key, const coding::JSON& value) {
        auto json = jsonPayload();
        json[key] = value;
        return json.dump();
    };
    Bytes offCurve(33, 0xff);  // an x coordinate beyond the field: no point has it
    // 0x02 is a proper prefix for a compressed point, so the key has the right length and form and
    // can fail only on its coordinate.
    offCurve[0] = 0x02;
    auto withE = jsonPayload().dump();
    // Edited as text because 1e400 is too large for a double. The search string is 4 characters
    // long, so the replacement starts at the first digit of the number and covers its 10 digits,
    // 1800000600. This relies on dump() writing no space after the colon.
    withE.replace(withE.find("\"e\":") + 4, std::to_string(link.expiresAt()).size(), "1e400");
    // The last entry is a complete document followed by a NUL byte and one more character. A
    // decoder that stopped at the NUL would accept it, so the whole length has to be read.
    const std::string payloads[] = {
        "", "not json", "[]", without("s"), without("k"), with("e", "soon"), with("k", base64Encode(offCurve)), withE,
        jsonPayload().dump() + std::string(1, '\0') + "x",
    };
    for (const auto& payload : payloads) {
        SCOPED_TRACE(payload);
        expectPairingError(PairingError::invalidLink, [&] { parse(urlWithPayload(viewOf(payload))); });
    }
}

TEST_F(JoinLinkTest, ExpiryWindowIsAtMost600Seconds) {
    // A link is accepted when now < expiresAt <= now + 600. Creating a link does not apply this
    // window, so make() can produce the expired and too distant ones and the refusal comes from
    // parsing.
    struct Case {
        std::int64_t expiresAt;
        bool accepted;
    } cases[] = {{linkNow, false}, {linkNow + 1, true}, {linkNow + 600, true}, {linkNow + 601, false}, {linkNow - 5, false}};
    for (const auto& c : cases) {
        auto url = make(c.expiresAt).joinURL();
        if (c.accepted) EXPECT_NO_THROW(DevicePairingLink::parse(url, linkNow, false));
        else expectPairingError(PairingError::expired, [&] { DevicePairingLink::parse(url, linkNow, false); });
    }
    auto url = link.joinURL();
    // The clock value itself is refused here. Judged by the window alone, the link would be more
    // than 600 seconds ahead of -1 and long past at the second time, and both would give expired
    // instead.
    expectPairingError(PairingError::invalidLink, [&] { DevicePairingLink::parse(url, -1, false); });
    expectPairingError(PairingError::invalidLink,
                       [&] { DevicePairingLink::parse(url, std::numeric_limits<std::int64_t>::max() - 599, false); });
    // The latest clock value for which now + 600 still fits in 64 bits: the sum is exactly the
    // maximum, which is also this link's expiry. One second later, as in the call above, the sum
    // would overflow.
    EXPECT_NO_THROW(DevicePairingLink::parse(make(std::numeric_limits<std::int64_t>::max()).joinURL(),
                                             std::numeric_limits<std::int64_t>::max() - 600, false));
}

TEST_F(JoinLinkTest, RefusesMalformedURLs) {
    const std::string fragment = *link.joinURL().fragment();
    const std::string id = invitationID.lowercaseText();
    // Every rule holds the same for a deployment of its own.
    for (const std::string host : {"access.vantely.app", "access.example.org"}) {
        testing::ScopedServiceSettings configured(testing::ScopedServiceSettings::withHost(host));
        std::string upperCase = host;
        // Both hosts begin with a small "a", so this changes the case of one letter and nothing
        // else.
        upperCase[0] = 'A';
        // Several of these lead a general URL reader to the same address, such as the explicit
        // port 443, the empty port and the empty query. They are still refused, because a join URL
        // has one accepted spelling.
        const std::string cases[] = {
            "https://" + host + ":443/join/" + id + "#" + fragment,
            "https://" + host + ":/join/" + id + "#" + fragment,
            "https://user@" + host + "/join/" + id + "#" + fragment,
            "https://" + host + "/join/" + id + "?#" + fragment,
            "https://" + host + "/join/" + id + "?a=b#" + fragment,
            "https://" + upperCase + "/join/" + id + "#" + fragment,
            "https://other.example/join/" + id + "#" + fragment,
            "http://" + host + "/join/" + id + "#" + fragment,
            "vantely://share/" + id + "#" + fragment,
            "https://" + host + "/join/" + id,
            "https://" + host + "/join/" + id + "#" + fragment + "!",
            "https://" + host + "/join/not-a-uuid#" + fragment,
        };
        for (const auto& text : cases) {
            SCOPED_TRACE(text);
            expectPairingError(PairingError::invalidLink, [&] { parse(text); });
        }
    }
}

TEST_F(JoinLinkTest, ALinkNamesItsDeploymentAndOnlyThatDeploymentAcceptsIt) {
    for (const auto& c : testing::linkDeploymentCases()) {
        SCOPED_TRACE(c.label);
        // Declared outside the block so that the URL outlives the settings it was made under. The
        // override must end before the reading one begins.
        std::optional<URL> joinURL;
        {
            testing::ScopedServiceSettings making(testing::ScopedServiceSettings::withHost(c.madeUnder));
            joinURL = make(linkNow + 600, *URL::parse("https://" + c.madeUnder)).joinURL();
        }
        const URL& https = *joinURL;
        EXPECT_TRUE(https.absoluteString().starts_with("https://" + c.madeUnder + "/join/" + invitationID.lowercaseText() + "#"));
        // The app form names no service host in its URL, so when it is refused the reason has to
        // come from the payload.
        const std::string app = "vantely://join/" + invitationID.lowercaseText() + "#" + *https.fragment();
        testing::ScopedServiceSettings reading(testing::ScopedServiceSettings::withHost(c.readUnder));
        for (const auto& text : {https.absoluteString(), app}) {
            SCOPED_TRACE(text);
            if (c.accepted) EXPECT_EQ(parse(text).serviceURL().absoluteString(), "https://" + c.madeUnder);
            else expectPairingError(PairingError::invalidLink, [&] { parse(text); });
        }
    }
}

TEST_F(JoinLinkTest, SizeLimits) {
    // Payload: 1,401 bytes are refused before decoding; 1,400 go on to the decoder.
    Bytes tooLong(1401, '{');
    expectPairingError(PairingError::invalidLink, [&] { parse(urlWithPayload(tooLong)); });
    std::string atLimit = jsonPayload().dump();
    // JSON allows white space after the document, so padding with spaces reaches the limit and
    // leaves the payload valid.
    atLimit.resize(1400, ' ');
    EXPECT_NO_THROW(parse(urlWithPayload(viewOf(atLimit))));

    // URL: an extra path segment makes the whole text exactly 2,048 and 2,049
    // bytes long; the path check, which it fails, comes after the length check.
    auto withLength = [&](std::size_t length) {
        std::string base = link.joinURL().absoluteString();
        auto insertAt = base.find("/join/") + 6;
        base.insert(insertAt, std::string(length - base.size() - 1, 'x') + "/");
        return base;
    };
    // The two error codes tell the checks apart: expired comes from the path check, so the text
    // passed the length check, while invalidLink at one byte more comes from the length check.
    expectPairingError(PairingError::expired, [&] { parse(withLength(2048)); });
    expectPairingError(PairingError::invalidLink, [&] { parse(withLength(2049)); });
}

TEST_F(JoinLinkTest, RefusesDamagedCompactRecords) {
    auto record = link.encodeCompact();
    std::size_t nameEnd = 140 + link.name().size();
    // The record for the built-in service ends with the name, so each of these lengths is a true
    // truncation, including those that cut the name short.
    for (std::size_t length = 1; length < nameEnd; ++length) {
        Bytes cut(record.begin(), record.begin() + static_cast<long>(length));
        expectPairingError(PairingError::invalidLink, [&] { DevicePairingLink::decodeCompact(cut, invitationID); });
    }
    auto negative = record;
    negative[98] = 0x80;
    expectPairingError(PairingError::invalidLink, [&] { DevicePairingLink::decodeCompact(negative, invitationID); });

    auto badName = record;
    // The name starts at byte 140, after the fixed fields, and 0xff occurs nowhere in valid UTF-8.
    badName[140] = 0xff;
    expectPairingError(PairingError::invalidLink, [&] { DevicePairingLink::decodeCompact(badName, invitationID); });

    auto badKey = record;
    // 0x04 is the prefix of an uncompressed point, which a 33-byte key cannot be. Unlike the cases
    // above, this one goes through the whole URL parser.
    badKey[33] = 0x04;
    expectPairingError(PairingError::invalidLink, [&] { parse(urlWithPayload(badKey)); });
}

TEST_F(JoinLinkTest, NameRulesMatchDeviceNames) {
    auto withName = [&](const std::string& name) {
        auto json = jsonPayload();
        json["n"] = name;
        return urlWithPayload(viewOf(json.dump()));
    };
    EXPECT_NO_THROW(parse(withName(std::string(64, 'n'))));
    // The last name is 63 letters and two emoji: 65 characters in only 71 bytes, so it is refused
    // for its character count.
    for (const auto& name : {std::string(65, 'n'), std::string(""), std::string("Tab\there"),
                             std::string(63, 'n') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}) {
        expectPairingError(PairingError::invalidLink, [&] { parse(withName(name)); });
    }
    // 64 characters but 257 bytes.
    std::string wide;
    // 63 emoji of 4 bytes make 252 bytes, and the last character adds 7. The combining accents
    // belong to the euro sign before them, so the character count stays at the accepted 64 and the
    // length in bytes is what fails.
    for (int i = 0; i < 63; ++i) wide += "\xF0\x9F\x98\x80";
    wide += "\xE2\x82\xAC\xCC\x81\xCC\x81";  // one character of 7 bytes → 259 bytes
    expectPairingError(PairingError::invalidLink, [&] { parse(withName(wide)); });
}

TEST_F(JoinLinkTest, ServiceOriginRules) {
    struct Case {
        const char* origin;
        // The expected result without and with allowLocalHTTP. The flag adds plain HTTP to a
        // loopback host on any listed port; it opens neither a private network address nor HTTPS
        // on localhost.
        bool plain, localAllowed;
        /// The configured service host; none: the built-in one.
        const char* configured = nullptr;
    } cases[] = {
        {"https://access.vantely.app", true, true},
        {"https://access.vantely.app/", true, true},
        {"https://access.vantely.app:443", true, true},
        {"https://access.vantely.app:8443", false, false},
        {"https://access.vantely.app/api", false, false},
        {"https://access.vantely.app#x", false, false},
        {"https://evil.example", false, false},
        {"http://localhost:9000", false, true},
        {"http://127.0.0.1", false, true},
        {"http://[::1]:8080", false, true},
        {"http://192.168.1.2:8080", false, false},
        {"https://localhost:8443", false, false},
        {"https://access.example.org", true, true, "access.example.org"},
        {"https://access.example.org:443/", true, true, "access.example.org"},
        {"https://access.example.org:8443", false, false, "access.example.org"},
        {"https://access.example.org", false, false},
        {"https://access.vantely.app", false, false, "access.example.org"},
        {"http://localhost:9000", false, true, "access.example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " configured for " + (c.configured ? c.configured : "the built-in host"));
        testing::ScopedServiceSettings configured(
            testing::ScopedServiceSettings::withHost(c.configured ? c.configured : "access.vantely.app"));
        auto json = jsonPayload();
        // A payload origin may carry a trailing slash or the port 443, which the join URL around
        // it may not.
        json["u"] = c.origin;
        // Built under the same override, so the URL's own host is always the configured one and
        // the payload's origin decides the outcome.
        auto url = urlWithPayload(viewOf(json.dump()));
        for (bool allowLocal : {false, true}) {
            bool expected = allowLocal ? c.localAllowed : c.plain;
            if (expected) EXPECT_NO_THROW(parse(url, allowLocal));
            else expectPairingError(PairingError::invalidLink, [&] { parse(url, allowLocal); });
        }
    }
}

TEST_F(JoinLinkTest, ClaimProofAndRedemption) {
    auto invitation = link.invitation(linkNow);
    EXPECT_EQ(invitation.id, invitationID);
    EXPECT_EQ(invitation.challenge.size(), 32u);
    EXPECT_TRUE(DevicePairingLink::isValidRedemption(link.redemptionToken(), invitation.redemptionVerifier));
    EXPECT_FALSE(DevicePairingLink::isValidRedemption(link.deriveKey("other"), invitation.redemptionVerifier));
    // The verifier is computed from this very token, so the two match; the refusal is for the
    // length of 31 bytes instead of 32.
    EXPECT_FALSE(DevicePairingLink::isValidRedemption(Bytes(31, 0), DevicePairingLink::redemptionVerifier(Bytes(31, 0))));

    // The claimant parses the link it was shown and answers the invitation.
    auto claimantsLink = DevicePairingLink::parse(link.joinURL(), linkNow, false);
    EXPECT_NO_THROW(claimantsLink.verifyGenesis(group.bundle.genesis));
    auto phone = TestDevice::make("Phone", PairingDevice::Kind::iPhone);
    auto claim = claimantsLink.claim(phone.device, invitation, UUID::random());
    EXPECT_EQ(claim.proof.size(), 32u);
    auto signedClaim = phone.sign(claim);
    EXPECT_NO_THROW(link.verifyClaim(signedClaim, invitation));
    EXPECT_EQ(claim.confirmationCode().size(), 7u);

    auto wrongChallenge = invitation;
    // One flipped bit is enough. The claim and its signature stay intact, so the error is
    // invalidProof rather than invalidSignature.
    wrongChallenge.challenge[0] ^= 1;
    expectPairingError(PairingError::invalidProof, [&] { link.verifyClaim(signedClaim, wrongChallenge); });

    // A proof computed over a transcript that still holds a proof is refused.
    auto badProof = claim;
    // The filler bytes are in place when the JSON is written, so the HMAC covers them. The key and
    // the label are those of a real proof and the claim is signed afresh, which leaves the
    // transcript as the one thing wrong.
    badProof.proof = Bytes(32, 7);
    badProof.proof = crypto::hmacSHA256(link.deriveKey("host-proof"),
                                        bytesOf("vantely-link/v1/host-proof\n" + coding::canonicalJSON(badProof)));
    expectPairingError(PairingError::invalidProof, [&] { link.verifyClaim(phone.sign(badProof), invitation); });

    auto otherLink = make(linkNow + 600);  // same group, another secret
    expectPairingError(PairingError::invalidProof, [&] { otherLink.verifyClaim(signedClaim, invitation); });

    auto impostor = TestDevice::make("Impostor");
    auto forged = signedClaim;
    // The proof stays valid and the signature comes from another device's key, so knowing the
    // secret does not make up for a wrong signer.
    forged.signature = impostor.sign(claim).signature;
    expectPairingError(PairingError::invalidSignature, [&] { link.verifyClaim(forged, invitation); });
}

// The claimant's side refuses before it produces a proof. The origin is compared as exact text, so
// even a trailing slash counts as another service, and the expiry must agree to the second.
TEST_F(JoinLinkTest, ClaimNeedsTheLinksInvitation) {
    auto invitation = link.invitation(linkNow);
    auto phone = TestDevice::make("Phone", PairingDevice::Kind::iPhone);
    auto trailingSlash = invitation;
    trailingSlash.serviceOrigin += "/";
    expectPairingError(PairingError::invalidProof, [&] { link.claim(phone.device, trailingSlash, UUID::random()); });
    auto otherExpiry = invitation;
    otherExpiry.expiresAt += 1;
    expectPairingError(PairingError::invalidProof, [&] { link.claim(phone.device, otherExpiry, UUID::random()); });
}

TEST_F(JoinLinkTest, GenesisMustMatchTheLink) {
    GroupBuilder other;
    expectPairingError(PairingError::invalidProof, [&] { link.verifyGenesis(other.bundle.genesis); });
    auto changed = group.bundle.genesis;
    // This breaks the signature as well as the digest. Expecting invalidProof fixes the order: the
    // digest is compared before the signature is verified.
    changed.payload.createdAt += 1;
    expectPairingError(PairingError::invalidProof, [&] { link.verifyGenesis(changed); });
    auto badSignature = group.bundle.genesis;
    // The payload is untouched, so the digest still matches the link and the check reaches the
    // signature.
    badSignature.signature = other.bundle.genesis.signature;
    expectPairingError(PairingError::invalidSignature, [&] { link.verifyGenesis(badSignature); });
}

TEST_F(JoinLinkTest, NeverPrintsItsContents) {
    std::ostringstream out;
    // The link holds a secret, and streamed values end up in logs and in test failure messages.
    out << link;
    EXPECT_EQ(out.str(), "DevicePairingLink(<redacted>)");
}

}  // namespace
}  // namespace vantely
