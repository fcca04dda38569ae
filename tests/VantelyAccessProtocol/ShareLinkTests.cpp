/*
 * Tests the link with which a host invites a guest for a short time, and the proof by which the
 * guest shows it holds the link's secret. The host signs an invitation, the link adds a secret and
 * travels in a URL fragment, as a compact record or as JSON. The guest parses it, checks the
 * host's signed challenge and answers with an authenticator, which the host verifies with its own
 * copy of the link. The tests walk this path once intact, then break single bytes, fields, times
 * and URL parts to pin the error each gives.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Base64.hpp"
#include "VantelyAccessProtocol/TemporarySharingLink.hpp"
#include "tests/VantelyAccessProtocol/LinkDeploymentCases.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/ScopedServiceSettings.hpp"

namespace vantely {
namespace {

using testing::expectPairingError;
using testing::TestDevice;

constexpr std::int64_t createdAt = 1'700'000'000;

struct ShareLinkTest : ::testing::Test {
    TestDevice host = TestDevice::make("Studio Mac");
    TestDevice guest = TestDevice::make("Guest Tablet", PairingDevice::Kind::iPad);
    // Ten seconds into a 600 s invitation, so the default link is live with 590 s left.
    std::int64_t now = createdAt + 10;
    TemporaryInvitation invitation = TemporaryInvitation::make(UUID::random(), host.device, createdAt, createdAt + 600);
    // Needs host and invitation, so it must stay declared after both. create() gives the link a
    // secret of its own, even for an invitation used before.
    TemporarySharingLink link = TemporarySharingLink::create(host.sign(invitation));
    Bytes channelBinding = randomBytes(32);

    // The result is dereferenced without a test, so the text must parse as a URL. Text that should
    // fail at that stage has to go to URL::parse directly.
    static URL url(const std::string& text) { return *URL::parse(text); }

    // The identifier is appended straight to the base, which must therefore end in a slash. The
    // payload may be a compact record or JSON bytes.
    URL withFragment(std::string_view base, ByteView payload) const {
        return url(std::string(base) + invitation.id.lowercaseText() + "#" + base64URLEncode(payload));
    }

    // A challenge the guest accepts: it names the invitation by identifier and digest, is bound to
    // this guest and channel, and is issued at now for 30 s, the longest lifetime allowed.
    TemporaryGuestChallenge challenge() const {
        return {UUID::random(),
                invitation.id,
                PairingCrypto::digest(invitation),
                guest.device,
                randomBytes(32),
                channelBinding,
                now,
                30};
    }

    // Signs the challenge as given, so an altered one still has a valid signature and is refused
    // for the altered field alone.
    TemporaryGuestOffer offer(const TemporaryGuestChallenge& challenge) const {
        return {link.invitation(), host.sign(challenge)};
    }
};

TEST_F(ShareLinkTest, RoundTripsInBothURLForms) {
    auto shareURL = link.shareURL();
    auto record = link.encodeCompact();
    EXPECT_EQ(shareURL.absoluteString(),
              "https://access.vantely.app/share/" + invitation.id.lowercaseText() + "#" + base64URLEncode(record));
    // The record is 156 fixed bytes plus the host's name, the one part that varies in length.
    ASSERT_EQ(record.size(), 156 + invitation.host.name.size());
    // Bytes 58 and 59 hold the lifetime, high byte first: 0x0258 is 600, the seconds from creation
    // to expiry.
    EXPECT_EQ(record[58], 0x02);
    EXPECT_EQ(record[59], 0x58);

    for (const auto& form : {shareURL, withFragment("vantely://share/", record)}) {
        auto parsed = TemporarySharingLink::parse(form, now);
        EXPECT_EQ(parsed.invitation().payload, invitation);
        EXPECT_EQ(parsed.invitationID(), invitation.id);
        EXPECT_EQ(parsed.host(), host.device);
        EXPECT_EQ(parsed.expiresAt(), createdAt + 600);
        EXPECT_EQ(parsed.encodeCompact(), record);
    }
}

TEST_F(ShareLinkTest, ReadsTheJSONFormAndChecksThePathAgainstIt) {
    // The JSON form carries the secret too; this builds it from the record's bytes.
    auto record = link.encodeCompact();
    // The 32 secret bytes follow directly after the lifetime. JSON carries them in plain Base64,
    // while the fragment around it uses the URL alphabet.
    Bytes secret(record.begin() + 60, record.begin() + 92);
    auto json = R"({"v":1,"secret":")" + base64Encode(secret) + R"(","invitation":)" +
                coding::canonicalJSON(link.invitation()) + "}";
    auto parsed = TemporarySharingLink::parse(withFragment("https://access.vantely.app/share/", bytesOf(json)), now);
    // Encoding the parsed link gives the original record, so both forms carry the same content.
    EXPECT_EQ(parsed.encodeCompact(), record);

    // The JSON names its own invitation, so a path with another identifier contradicts it.
    auto elsewhere = url("https://access.vantely.app/share/" + UUID::random().lowercaseText() + "#" +
                         base64URLEncode(bytesOf(json)));
    expectPairingError(PairingError::invalidLink, [&] { TemporarySharingLink::parse(elsewhere, now); });
    auto version2 = json;
    // Replaces the five characters of "v":1. The first match is the link's own version, since that
    // key opens the text.
    version2.replace(version2.find(R"("v":1)"), 5, R"("v":2)");
    expectPairingError(PairingError::invalidLink, [&] {
        TemporarySharingLink::parse(withFragment("https://access.vantely.app/share/", bytesOf(version2)), now);
    });
}

TEST_F(ShareLinkTest, URLRulesAreEnforced) {
    auto fragment = base64URLEncode(link.encodeCompact());
    auto path = "/share/" + invitation.id.lowercaseText();
    // Every rule holds the same for a deployment of its own.
    for (const std::string host : {"access.vantely.app", "access.example.org"}) {
        testing::ScopedServiceSettings configured(testing::ScopedServiceSettings::withHost(host));
        // Each text departs from the valid link in one respect. Even port 443, the https default,
        // is refused when written out, and so is a single character outside the fragment's
        // alphabet.
        for (const std::string& text : {
                 "https://" + host + ":443" + path + "#" + fragment,
                 "https://user@" + host + path + "#" + fragment,
                 "https://" + host + path + "?x=1#" + fragment,
                 "https://other.example" + path + "#" + fragment,
                 "http://" + host + path + "#" + fragment,
                 "vantely://join/" + invitation.id.lowercaseText() + "#" + fragment,
                 "https://" + host + path,
                 "https://" + host + path + "#" + fragment + "*",
                 "https://" + host + "/share/not-a-uuid#" + fragment,
             })
            expectPairingError(PairingError::invalidLink, [&] { TemporarySharingLink::parse(url(text), now); });
    }
    // The link itself is valid; a negative time is refused as invalidLink and not as expired.
    expectPairingError(PairingError::invalidLink, [&] { TemporarySharingLink::parse(link.shareURL(), -1); });
    // Text longer than a link may be never becomes a URL.
    EXPECT_FALSE(URL::parse("https://access.vantely.app" + path + "#" + fragment + std::string(2100, 'A')));
}

TEST_F(ShareLinkTest, ALinkNamesItsDeploymentAndOnlyThatDeploymentAcceptsIt) {
    const auto record = link.encodeCompact();
    for (const auto& c : testing::linkDeploymentCases()) {
        SCOPED_TRACE(c.label);
        std::optional<URL> made;
        {
            // The host name in the URL comes from the settings in force when shareURL() runs, not
            // from the link, so one link gives a different URL for each deployment. The block ends
            // these settings before those of the reader begin, and made is declared outside it to
            // outlive them.
            testing::ScopedServiceSettings making(testing::ScopedServiceSettings::withHost(c.madeUnder));
            made = link.shareURL();
        }
        EXPECT_EQ(made->absoluteString(), "https://" + c.madeUnder + "/share/" + invitation.id.lowercaseText() + "#" +
                                              base64URLEncode(record));
        testing::ScopedServiceSettings reading(testing::ScopedServiceSettings::withHost(c.readUnder));
        if (c.accepted) EXPECT_EQ(TemporarySharingLink::parse(*made, now).encodeCompact(), record);
        else expectPairingError(PairingError::invalidLink, [&] { TemporarySharingLink::parse(*made, now); });
        // The app form names no deployment and stays as it is.
        EXPECT_EQ(TemporarySharingLink::parse(withFragment("vantely://share/", record), now).encodeCompact(), record);
    }
}

TEST_F(ShareLinkTest, ExpiryWindow) {
    // The expiry must lie after now and at most 600 s ahead. A lifetime of 601 s would already
    // fail in create(), so the third row keeps 600 and sets the creation one second after now
    // instead, which puts the expiry 601 s away.
    struct Case {
        std::int64_t created, expires, now;
        bool accepted;
    } cases[] = {
        {createdAt, createdAt + 600, createdAt + 600, false},  // expiresAt = now
        {createdAt, createdAt + 600, createdAt, true},         // expiresAt = now + 600
        {createdAt + 1, createdAt + 601, createdAt, false},    // expiresAt = now + 601
        {createdAt, createdAt + 600, createdAt + 599, true},
    };
    for (const auto& c : cases) {
        auto made = TemporarySharingLink::create(
            host.sign(TemporaryInvitation::make(invitation.id, host.device, c.created, c.expires)));
        SCOPED_TRACE(c.now - c.created);
        if (c.accepted)
            EXPECT_NO_THROW(TemporarySharingLink::parse(made.shareURL(), c.now));
        else
            expectPairingError(PairingError::expired, [&] { TemporarySharingLink::parse(made.shareURL(), c.now); });
    }
}

TEST_F(ShareLinkTest, CompactLifetimeOutsideOneTo600IsRefused) {
    for (std::uint16_t lifetime : {0, 601}) {
        auto record = link.encodeCompact();
        // Writes the lifetime high byte first: 601 becomes 0x02 0x59, one more than the longest
        // allowed. The signature no longer fits either, but the range is checked first.
        record[58] = static_cast<std::uint8_t>(lifetime >> 8);
        record[59] = static_cast<std::uint8_t>(lifetime);
        expectPairingError(PairingError::invalidLink,
                           [&] { TemporarySharingLink::decodeCompact(record, invitation.id); });
    }
    auto record = link.encodeCompact();
    // 155 is one byte short of the fixed part, so not even a record with an empty name could be
    // that long.
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{155}})
        expectPairingError(PairingError::invalidLink,
                           [&] { TemporarySharingLink::decodeCompact(ByteView(record).first(length), invitation.id); });
}

/// What flipping the lowest bit of each byte of the record does.
PairingError expectedAfterFlipping(std::size_t offset, bool keyStillParses) {
    if (offset == 0) return PairingError::invalidLink;  // no longer a compact record
    // Bytes 17 to 49 are the host's compressed public key. A flipped bit may leave an x coordinate
    // with no point on the curve, which cannot be parsed, or give a different valid key, under
    // which the signature fails. The caller finds out which.
    if (offset >= 17 && offset < 50 && !keyStillParses) return PairingError::invalidLink;
    if (offset == 58 || offset == 59) return PairingError::invalidLink;  // lifetime 856 or 601
    // The host's signature does not cover the secret, so such a link still parses and the damage
    // shows only when a proof is checked.
    if (offset >= 60 && offset < 92) return PairingError::invalidProof;  // secret: proofs stop matching
    return PairingError::invalidSignature;                               // anything the host signed
}

TEST_F(ShareLinkTest, TamperedByteAnywhereInTheRecordFails) {
    auto record = link.encodeCompact();
    // Made once with the intact link, so a link with a changed secret cannot reproduce it.
    auto answer = link.proof(offer(challenge()), guest.device, channelBinding, now);
    for (std::size_t offset = 0; offset < record.size(); ++offset) {
        auto tampered = record;
        tampered[offset] ^= 0x01;
        bool keyStillParses = true;
        try {
            // Only whether this throws matters; the key itself is dropped.
            crypto::P256PublicKey::fromCompressed(ByteView(tampered).subspan(17, 33));
        } catch (const crypto::KeyParsingError&) {
            keyStillParses = false;
        }
        auto expected = expectedAfterFlipping(offset, keyStillParses);
        SCOPED_TRACE(::testing::Message() << "offset " << offset);
        expectPairingError(expected, [&] {
            // Parsing and proof checking share one expectation because a flipped secret passes the
            // first and fails the second. The path keeps the true identifier.
            auto parsed = TemporarySharingLink::parse(withFragment("https://access.vantely.app/share/", tampered), now);
            parsed.verifyProof(answer);
        });
    }
}

TEST_F(ShareLinkTest, OfferAndProofVerify) {
    auto issued = challenge();
    // The guest's link is rebuilt from the URL, so the proof works only if the secret survives the
    // trip through text.
    auto guestLink = TemporarySharingLink::parse(link.shareURL(), now);
    auto answer = guestLink.proof(offer(issued), guest.device, channelBinding, now);
    EXPECT_EQ(answer.challenge, issued);
    EXPECT_EQ(answer.authenticator.size(), 32u);
    auto signedAnswer = guest.sign(answer);
    EXPECT_NO_THROW(signedAnswer.verify(guest.device.publicKey, guest.device.id));
    EXPECT_NO_THROW(link.verifyProof(signedAnswer.payload));

    // Same signed invitation but a new secret: knowing the invitation is not enough to make a
    // proof.
    auto otherLink = TemporarySharingLink::create(link.invitation());
    expectPairingError(PairingError::invalidProof, [&] { otherLink.verifyProof(answer); });
    auto forged = answer;
    forged.authenticator[0] ^= 1;
    expectPairingError(PairingError::invalidProof, [&] { link.verifyProof(forged); });
    forged = answer;
    // The first 32 bytes are still correct, so comparing just those would wrongly pass.
    forged.authenticator.push_back(0);
    expectPairingError(PairingError::invalidProof, [&] { link.verifyProof(forged); });
    forged = answer;
    // The authenticator is untouched here; it covers the challenge, so changing the nonce breaks
    // the match.
    forged.challenge.nonce[0] ^= 1;
    expectPairingError(PairingError::invalidProof, [&] { link.verifyProof(forged); });
}

// A challenge may be issued at most 5 s ahead of the guest's clock and must be younger than its
// lifetime: with 30 s, an age of 29 passes and 30 does not. The lifetime itself must be 1 to 30.
TEST_F(ShareLinkTest, GuestRefusesOffersThatBreakTheRules) {
    using Change = std::function<void(TemporaryGuestChallenge&)>;
    struct Case {
        const char* name;
        Change change;
        bool accepted;
    } cases[] = {
        {"issued 5 s ahead", [&](auto& c) { c.issuedAt = now + 5; }, true},
        {"issued 6 s ahead", [&](auto& c) { c.issuedAt = now + 6; }, false},
        {"issued 29 s ago", [&](auto& c) { c.issuedAt = now - 29; }, true},
        {"issued a lifetime ago", [&](auto& c) { c.issuedAt = now - 30; }, false},
        {"lifetime 0", [](auto& c) { c.lifetimeSeconds = 0; }, false},
        {"lifetime 31", [](auto& c) { c.lifetimeSeconds = 31; }, false},
        {"other invitation", [](auto& c) { c.invitationID = UUID::random(); }, false},
        {"other digest", [](auto& c) { c.invitationDigest[0] ^= 1; }, false},
        {"other guest", [](auto& c) { c.guest.id = UUID::random(); }, false},
        {"short nonce", [](auto& c) { c.nonce.pop_back(); }, false},
        {"other binding", [](auto& c) { c.channelBinding[0] ^= 1; }, false},
    };
    for (const auto& c : cases) {
        auto issued = challenge();
        c.change(issued);
        SCOPED_TRACE(c.name);
        if (c.accepted)
            EXPECT_NO_THROW(link.verifyOffer(offer(issued), guest.device, channelBinding, now));
        else
            expectPairingError(PairingError::invalidProof,
                               [&] { link.verifyOffer(offer(issued), guest.device, channelBinding, now); });
    }

    // Both sides get the same 31-byte binding, so they agree and the length is the only thing
    // wrong.
    auto shortBinding = challenge();
    shortBinding.channelBinding.pop_back();
    expectPairingError(PairingError::invalidProof,
                       [&] { link.verifyOffer(offer(shortBinding), guest.device, shortBinding.channelBinding, now); });
    auto laterInvitation = offer(challenge());
    // Changed after signing, so it differs from the invitation in the link; this is reported as
    // invalidProof, not as a bad signature.
    laterInvitation.invitation.payload.expiresAt += 1;
    expectPairingError(PairingError::invalidProof,
                       [&] { link.verifyOffer(laterInvitation, guest.device, channelBinding, now); });
    // At this time the invitation has just expired, and the challenge, 590 s old, is long past its
    // 30 s.
    expectPairingError(PairingError::invalidProof,
                       [&] { link.verifyOffer(offer(challenge()), guest.device, channelBinding, createdAt + 600); });
    expectPairingError(PairingError::invalidProof,
                       [&] { link.verifyOffer(offer(challenge()), guest.device, channelBinding, -1); });

    auto impostor = TestDevice::make("Impostor");
    // The challenge is correct in every field, so the check reaches the signature, which is not
    // the host's.
    TemporaryGuestOffer signedByImpostor{link.invitation(), impostor.sign(challenge())};
    expectPairingError(PairingError::invalidSignature,
                       [&] { link.verifyOffer(signedByImpostor, guest.device, channelBinding, now); });
}

TEST_F(ShareLinkTest, InvitationRules) {
    using Change = std::function<void(TemporaryInvitation&)>;
    const std::pair<const char*, Change> refused[] = {
        {"lifetime 601", [](auto& i) { i.expiresAt = i.createdAt + 601; }},
        {"lifetime 0", [](auto& i) { i.expiresAt = i.createdAt; }},
        {"created before 1970", [](auto& i) { i.createdAt = -1; }},
        {"tablet host", [](auto& i) { i.host.kind = PairingDevice::Kind::iPad; }},
        {"machine realm", [](auto& i) { i.realm = HostAccessRealm::machine; }},
        {"policy case", [](auto& i) { i.nativePolicy = "RFB-003008-guest32-shared"; }},
        {"version 2", [](auto& i) { i.version = 2; }},
    };
    EXPECT_NO_THROW(invitation.validate());
    for (const auto& [name, change] : refused) {
        auto altered = invitation;
        change(altered);
        SCOPED_TRACE(name);
        expectPairingError(PairingError::invalidProof, [&] { altered.validate(); });
        // The host signs the altered invitation, so its signature is valid and create() has to
        // refuse on the content.
        expectPairingError(PairingError::invalidProof, [&] { TemporarySharingLink::create(host.sign(altered)); });
    }
    auto impostor = TestDevice::make("Impostor");
    expectPairingError(PairingError::invalidSignature,
                       [&] { TemporarySharingLink::create(impostor.sign(invitation)); });
}

TEST_F(ShareLinkTest, PrintsRedacted) {
    std::ostringstream out;
    out << link;
    EXPECT_EQ(out.str(), "TemporarySharingLink(<redacted>)");
    // GoogleTest prints values in failure messages through the stream operator. For a type without
    // one it dumps the object's raw bytes, which could put the secret in a test log.
    EXPECT_EQ(::testing::PrintToString(link), "TemporarySharingLink(<redacted>)");
}

}  // namespace
}  // namespace vantely
