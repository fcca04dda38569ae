// Golden JSON documents of the access-protocol messages: each decodes and
// re-encodes to exactly itself in canonical form; malformed documents fail
// with decoding errors.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/HostAccessChecks.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"
#include "VantelyAccessProtocol/RendezvousResponse.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

namespace vantely {
namespace {

// These constants are JSON text with their own quotes, ready to be joined into documents. They are
// initialized from top to bottom, so a document must stay below the parts it is built from; moved
// above them, it would read strings that are not yet constructed. The hex digits are upper case
// because that is how UUIDs are written back.
const std::string U1 = R"("00000000-0000-0000-0000-000000000001")";
const std::string U2 = R"("6F9619FF-8B86-D011-B42D-00C04FC964FF")";
const std::string U3 = R"("00000000-0000-0000-0000-00000000000C")";
const std::string U4 = R"("00000000-0000-0000-0000-00000000000D")";
// Each is the base64 text of 32 bytes, the length that digests, nonces and tickets have in these
// documents. Three different values are used so that two swapped fields show up as a difference.
const std::string B32 = R"("ERERERERERERERERERERERERERERERERERERERERERE=")";
const std::string C32 = R"("IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI=")";
const std::string D32 = R"("MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM=")";
// One short signature serves every payload. Decoding reads it as bytes and does not verify it, so
// the documents need no real keys.
const std::string SIG = R"("MEUCIQ==")";
const std::string T0 = "1700000000";

// The slash in the name must come back unescaped. The public key is far too short to be a real
// one, which shows that decoding a device does not validate its key.
const std::string DEVICE = R"({"id":)" + U1 + R"(,"kind":"mac","name":"Studio/Mac","publicKey":"BAAA"})";
const std::string GUEST = R"({"id":)" + U4 + R"(,"kind":"iPad","name":"Tablet","publicKey":"BAEC"})";
// The signer is always U1, the ID of DEVICE, even around a guest's payload, since nothing here
// compares signer and content. The payload is inserted as it stands and must already be canonical.
std::string signedBy(const std::string& payload) {
    return R"({"payload":)" + payload + R"(,"signature":)" + SIG + R"(,"signerID":)" + U1 + "}";
}

const std::string ROUTE = R"({"paired":{"groupID":)" + U2 + R"(,"hostID":)" + U3 + "}}";
// Keys are in sorted order at each level and there is no white space, as canonical JSON requires.
// A field added to a message has to be inserted at its sorted place or the round trip fails.
const std::string HEARTBEAT =
    R"({"carrierVersion":1,"device":)" + DEVICE + R"(,"issuedAt":)" + T0 + R"(,"nonce":)" + U4 +
    R"(,"operation":{"heartbeat":{"candidates":[{"address":"203.0.114.7","port":49152}],"leaseID":)" + U3 +
    R"(,"sequence":7}},"route":)" + ROUTE + "}";
// Complements HEARTBEAT: this one has activeSessionID and no carrierVersion, the other the
// reverse, so both optional fields are covered present and absent. It also uses the temporary
// route instead of the paired one, and 65535, the highest port number.
const std::string OBSERVE = R"({"activeSessionID":)" + U2 + R"(,"device":)" + DEVICE + R"(,"issuedAt":)" + T0 +
                            R"(,"nonce":)" + U4 + R"(,"operation":{"observeSource":{"leaseID":)" + U3 +
                            R"(,"ports":[49152,65535]}},"route":{"temporary":{"hostID":)" + U1 + R"(,"invitationID":)" +
                            U2 + "}}}";
// The documents from here to the allocations nest: a presence holds a signed heartbeat, an
// observation holds a signed observe request, a direct offer holds both, and an allocation holds
// the offer. A change to HEARTBEAT therefore reaches all of them.
const std::string PRESENCE =
    R"({"expiresAt":1700000060,"leaseID":)" + U3 + R"(,"request":)" + signedBy(HEARTBEAT) + "}";
// An IPv6 address in its short form, which must be written back unchanged, beside the IPv4
// addresses used elsewhere.
const std::string OBSERVATION = R"({"address":"2600::7","expiresAt":1700000030,"request":)" + signedBy(OBSERVE) + "}";
const std::string DIRECT_OFFER =
    R"({"observedAddress":"203.0.114.7","presence":)" + PRESENCE + R"(,"sourceObservations":[)" + OBSERVATION + "]}";
// The form with both optional fields, carrierVersion and directOffer. The presence appears twice,
// once on its own and once inside the offer.
const std::string ALLOCATION = R"({"carrierVersion":1,"directOffer":)" + DIRECT_OFFER +
                               R"(,"expiresAt":1700000050,"presence":)" + PRESENCE + R"(,"relayShard":7,"request":)" +
                               signedBy(HEARTBEAT) + R"(,"revision":3,"role":"controller","sessionID":)" + U2 +
                               R"(,"ticket":)" + C32 + "}";
// Leaves out both optional fields, which must stay out when written back rather than become null.
// Shard and revision are 0 to show that a zero is written and not treated as absent.
const std::string BARE_ALLOCATION = R"({"expiresAt":1700000050,"presence":)" + PRESENCE +
                                    R"(,"relayShard":0,"request":)" + signedBy(HEARTBEAT) +
                                    R"(,"revision":0,"role":"host","sessionID":)" + U2 + R"(,"ticket":)" + C32 + "}";

// MalformedDocumentsFailToDecode finds "realm":"user" in this text and replaces it. If that piece
// is changed here, the search fails and replace() throws std::out_of_range.
const std::string CHALLENGE = R"({"channelBinding":)" + B32 + R"(,"deviceID":)" + U4 + R"(,"groupID":)" + U2 +
                              R"(,"hostID":)" + U3 + R"(,"id":)" + U1 +
                              R"(,"issuedAt":1700000000,"lifetimeSeconds":30,"nonce":)" + C32 + R"(,"policyDigest":)" +
                              D32 + R"(,"realm":"user","revision":2})";
// The empty list of changes must be written back as [], not dropped.
const std::string BUNDLE = R"({"changes":[],"genesis":)" +
                           signedBy(R"({"administrator":)" + DEVICE + R"(,"createdAt":1700000000,"groupID":)" + U2 +
                                    R"(,"hostID":)" + U3 + "}") +
                           "}";
// Used signed as a request of its own and unsigned as the echo inside a refresh response. The
// malformed cases include the signed form in the place of the echo.
const std::string REFRESH_REQUEST = R"({"challenge":)" + B32 + R"(,"groupID":)" + U2 + R"(,"hostID":)" + U3 +
                                    R"(,"id":)" + U1 + R"(,"issuedAt":1700000000,"realm":"user"})";

const std::string INVITATION = R"({"createdAt":1700000000,"expiresAt":1700000600,"host":)" + DEVICE + R"(,"id":)" + U2 +
                               R"(,"nativePolicy":"rfb-003008-guest32-shared","realm":"user","version":1})";
// The malformed cases replace "lifetimeSeconds":30 in this text, so that piece must stay as it is
// or be changed in both places.
const std::string GUEST_CHALLENGE = R"({"channelBinding":)" + B32 + R"(,"guest":)" + GUEST + R"(,"id":)" + U3 +
                                    R"(,"invitationDigest":)" + D32 + R"(,"invitationID":)" + U2 +
                                    R"(,"issuedAt":1700000010,"lifetimeSeconds":30,"nonce":)" + C32 + "}";
// Carries the whole signed invitation and not just its ID.
const std::string WITHDRAWAL = R"({"invitation":)" + signedBy(INVITATION) + R"(,"issuedAt":1700000100})";

// The message type is hidden inside the function, so one list can hold documents of unrelated
// types.
struct Golden {
    const char* name;
    std::function<std::string(std::string_view)> roundTrip;
    std::string document;
};

// Returns a function that decodes text as T and writes the result in canonical form. Input is
// limited to 1,048,576 bytes, far above any document here, and a decoding error passes through to
// the caller.
template <class T>
std::function<std::string(std::string_view)> as() {
    return [](std::string_view text) { return coding::canonicalJSON(coding::decodeJSON<T>(text, 1 << 20)); };
}

// A message that is one of several kinds is an object with the kind as its key. A value without a
// field name of its own sits under "_0", as in {"inspect":{"_0":...}}, while named fields stand
// directly inside, as in "ready". A kind without content still has an empty object.
std::vector<Golden> goldenDocuments() {
    return {
        {"access route", as<AccessRoute>(), ROUTE},
        {"direct route candidate", as<DirectRouteCandidate>(), R"({"address":"2001:db8::1","port":50000})"},
        {"heartbeat request", as<RendezvousRequest>(), HEARTBEAT},
        {"observe request", as<SignedPairing<RendezvousRequest>>(), signedBy(OBSERVE)},
        {"open", as<RendezvousRequest::Operation>(), R"({"open":{"leaseID":)" + U3 + "}}"},
        {"resolve", as<RendezvousRequest::Operation>(), R"({"resolve":{}})"},
        {"withdraw", as<RendezvousRequest::Operation>(), R"({"withdraw":{"leaseID":)" + U3 + "}}"},
        {"connect", as<RendezvousRequest::Operation>(), R"({"connect":{"sessionID":)" + U2 + "}}"},
        {"cancel", as<RendezvousRequest::Operation>(), R"({"cancel":{"sessionID":)" + U2 + "}}"},
        {"host presence", as<HostPresence>(), PRESENCE},
        {"source observation", as<DirectSourceObservation>(), OBSERVATION},
        {"direct offer", as<DirectRouteOffer>(), DIRECT_OFFER},
        {"response direct", as<RendezvousResponse>(),
         R"({"requestDigest":)" + D32 + R"(,"result":{"direct":{"_0":)" + DIRECT_OFFER + "}}}"},
        {"response allocation", as<RendezvousResponse>(),
         R"({"requestDigest":)" + D32 + R"(,"result":{"allocation":{"_0":)" + ALLOCATION + "}}}"},
        {"response ok", as<RendezvousResponse>(), R"({"requestDigest":)" + D32 + R"(,"result":{"ok":{}}})"},
        {"response failure", as<RendezvousResponse>(),
         R"({"requestDigest":)" + D32 + R"(,"result":{"failure":{"_0":"invalidProof"}}})"},
        {"allocation", as<RelayAllocation>(), ALLOCATION},
        {"allocation without options", as<RelayAllocation>(), BARE_ALLOCATION},
        {"relay challenge", as<RelayChallenge>(), R"({"nonce":)" + C32 + R"(,"version":3})"},
        {"relay join", as<SignedPairing<RelayJoin>>(),
         signedBy(R"({"challenge":)" + C32 + R"(,"issuedAt":1700000000,"reattaching":true,"role":"host","sessionID":)" +
                  U2 + R"(,"ticket":)" + B32 + "}")},
        {"relay ready", as<RelayReady>(), R"({"carrierEpoch":5,"sessionID":)" + U2 + R"(,"windowChunks":16})"},
        {"relay ready without epoch", as<RelayReady>(), R"({"sessionID":)" + U2 + R"(,"windowChunks":16})"},
        {"control registration", as<HostControlRegistration>(),
         R"({"proof":)" +
             signedBy(R"({"challenge":)" + C32 + R"(,"issuedAt":1700000000,"requestDigest":)" + D32 + "}") +
             R"(,"request":)" + signedBy(HEARTBEAT) + "}"},
        {"ready", as<HostControlEvent>(),
         R"({"ready":{"carrierVersion":1,"directIPv6":true,"expiresAt":1700003600,"leaseID":)" + U3 +
             R"(,"observedAddress":"203.0.114.7","sourceObservations":false}})"},
        {"bare ready", as<HostControlEvent>(), R"({"ready":{"expiresAt":1700003600,"leaseID":)" + U3 + "}}"},
        {"source observed", as<HostControlEvent>(), R"({"sourceObserved":{"_0":)" + OBSERVATION + "}}"},
        {"refresh", as<HostControlEvent>(), R"({"refresh":{}})"},
        {"published", as<HostControlEvent>(), R"({"published":{"_0":)" + PRESENCE + "}}"},
        {"offer", as<HostControlEvent>(), R"({"offer":{"_0":)" + ALLOCATION + "}}"},
        {"host access challenge", as<SignedPairing<HostAccessChallenge>>(), signedBy(CHALLENGE)},
        {"host access offer", as<HostAccessOffer>(),
         R"({"challenge":)" + signedBy(CHALLENGE) + R"(,"policy":)" + BUNDLE + "}"},
        {"host access proof", as<SignedPairing<HostAccessProof>>(), signedBy(R"({"challenge":)" + CHALLENGE + "}")},
        {"refresh request", as<SignedPairing<PolicyRefreshRequest>>(), signedBy(REFRESH_REQUEST)},
        {"refresh response", as<PolicyRefreshResponse>(),
         R"({"lifetimeSeconds":300,"policy":)" + BUNDLE + R"(,"request":)" + REFRESH_REQUEST + "}"},
        {"invitation", as<SignedPairing<TemporaryInvitation>>(), signedBy(INVITATION)},
        {"guest challenge", as<SignedPairing<TemporaryGuestChallenge>>(), signedBy(GUEST_CHALLENGE)},
        {"guest offer", as<TemporaryGuestOffer>(),
         R"({"challenge":)" + signedBy(GUEST_CHALLENGE) + R"(,"invitation":)" + signedBy(INVITATION) + "}"},
        {"guest proof", as<SignedPairing<TemporaryGuestProof>>(),
         signedBy(R"({"authenticator":)" + D32 + R"(,"challenge":)" + GUEST_CHALLENGE + "}")},
        {"withdrawal", as<SignedPairing<TemporaryInvitationWithdrawal>>(), signedBy(WITHDRAWAL)},
        {"publish", as<TemporarySharingCommand>(), R"({"publish":{"_0":)" + signedBy(INVITATION) + "}}"},
        {"inspect", as<TemporarySharingCommand>(), R"({"inspect":{"_0":)" + U2 + "}}"},
        {"withdraw command", as<TemporarySharingCommand>(), R"({"withdraw":{"_0":)" + signedBy(WITHDRAWAL) + "}}"},
        {"reply ok", as<TemporarySharingReply>(), R"({"ok":{}})"},
        {"reply invitation", as<TemporarySharingReply>(), R"({"invitation":{"_0":)" + signedBy(INVITATION) + "}}"},
        {"reply failure", as<TemporarySharingReply>(), R"({"failure":{"_0":"expired"}})"},
    };
}

TEST(MessageCoding, GoldenDocumentsRoundTripCanonically) {
    for (const auto& golden : goldenDocuments()) {
        SCOPED_TRACE(golden.name);
        try {
            // The document is both the input and the expected output, so a lost field, a changed
            // order or a different number format all show as a difference.
            EXPECT_EQ(golden.roundTrip(golden.document), golden.document);
        } catch (const std::exception& error) {
            // Caught here so that one broken document is reported under its name and the rest of
            // the list still runs.
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(MessageCoding, DocumentsInAnyKeyOrderWithExtraKeysReadTheSame) {
    // Keys out of order and an unknown key are accepted on reading. The output is sorted again and
    // the unknown key is gone, so a message passed on this way does not keep what the reader did
    // not understand.
    auto reordered = R"({"windowChunks":16,"extra":[1,2],"sessionID":)" + U2 + "}";
    EXPECT_EQ(as<RelayReady>()(reordered), R"({"sessionID":)" + U2 + R"(,"windowChunks":16})");
    // An unknown key beside the kind is ignored, whereas a second known kind, such as "offer"
    // beside "refresh", is refused in the malformed cases below.
    EXPECT_EQ(as<HostControlEvent>()(R"({"refresh":{},"note":1})"), R"({"refresh":{}})");
    // A null for an optional field reads as absent: "reattaching" is missing from the output. The
    // relay join among the golden documents covers the field when it is set.
    EXPECT_EQ(as<RelayJoin>()(R"({"challenge":)" + C32 +
                              R"(,"issuedAt":1,"reattaching":null,"role":"controller","sessionID":)" + U2 +
                              R"(,"ticket":)" + C32 + "}"),
              R"({"challenge":)" + C32 + R"(,"issuedAt":1,"role":"controller","sessionID":)" + U2 + R"(,"ticket":)" +
                  C32 + "}");
}

struct Malformed {
    const char* name;
    std::function<std::string(std::string_view)> decode;
    std::string document;
    // The exact error text to expect. Null means that any DecodingError will do, which keeps the
    // test free of wording that belongs to the JSON parser.
    const char* description = nullptr;
};

TEST(MessageCoding, MalformedDocumentsFailToDecode) {
    const char* oneKey = coding::oneKeyFailureText;
    // The cases cover broken JSON, a wrong shape, a wrong number of kinds and bad single values.
    // Enumerated text is matched with its case, so "Expired" and "Host" fail where "expired" and
    // "host" decode. The 3,000 nested brackets must end in an ordinary decoding error and not
    // exhaust the stack.
    const Malformed cases[] = {
        {"empty", as<RelayChallenge>(), ""},
        {"not JSON", as<RelayChallenge>(), "{nonce:"},
        {"truncated", as<RelayAllocation>(), ALLOCATION.substr(0, ALLOCATION.size() / 2)},
        {"array", as<RelayReady>(), "[]"},
        {"deeply nested", as<HostControlEvent>(), std::string(3000, '[') + std::string(3000, ']')},
        {"no case", as<HostControlEvent>(), "{}", oneKey},
        {"two cases", as<HostControlEvent>(), R"({"refresh":{},"offer":{"_0":)" + ALLOCATION + "}}", oneKey},
        {"refresh not an object", as<HostControlEvent>(), R"({"refresh":true})"},
        {"observations as a list", as<HostControlEvent>(),
         R"({"ready":{"expiresAt":1,"leaseID":)" + U3 + R"(,"sourceObservations":[]}})"},
        {"payload without _0", as<HostControlEvent>(), R"({"published":)" + PRESENCE + "}"},
        {"resolve as true", as<RendezvousRequest::Operation>(), R"({"resolve":true})"},
        {"resolve and withdraw", as<RendezvousRequest::Operation>(),
         R"({"resolve":{},"withdraw":{"leaseID":)" + U3 + "}}", oneKey},
        {"ok and failure", as<TemporarySharingReply>(), R"({"ok":{},"failure":{"_0":"expired"}})", oneKey},
        {"unknown failure", as<TemporarySharingReply>(), R"({"failure":{"_0":"Expired"}})"},
        {"window as text", as<RelayReady>(), R"({"sessionID":)" + U2 + R"(,"windowChunks":"16"})"},
        {"role Host", as<RelayJoin>(),
         R"({"challenge":)" + C32 + R"(,"issuedAt":1,"role":"Host","sessionID":)" + U2 + R"(,"ticket":)" + C32 + "}"},
        {"epoch negative", as<RelayReady>(), R"({"carrierEpoch":-1,"sessionID":)" + U2 + R"(,"windowChunks":16})"},
        {"shard as text", as<RelayAllocation>(),
         [] {
             auto text = BARE_ALLOCATION;
             // 14 is the length of the piece searched for: 12 characters for the quoted key, one
             // colon and one digit. The number becomes text while the rest of the document stays
             // valid.
             text.replace(text.find(R"("relayShard":0)"), 14, R"("relayShard":"0")");
             return text;
         }()},
        {"realm admin", as<HostAccessChallenge>(),
         [] {
             auto text = CHALLENGE;
             // Again 14 characters: 7 for the quoted key, 1 for the colon and 6 for the quoted
             // value.
             text.replace(text.find(R"("realm":"user")"), 14, R"("realm":"admin")");
             return text;
         }()},
        {"signed request in refresh echo", as<PolicyRefreshResponse>(),
         R"({"lifetimeSeconds":300,"policy":)" + BUNDLE + R"(,"request":)" + signedBy(REFRESH_REQUEST) + "}"},
        {"lifetime too big", as<TemporaryGuestChallenge>(),
         [] {
             auto text = GUEST_CHALLENGE;
             // 20 characters are replaced: 17 for the quoted key, 1 for the colon and 2 digits.
             // The new value, 65,536, is one more than 16 unsigned bits can hold.
             text.replace(text.find(R"("lifetimeSeconds":30)"), 20, R"("lifetimeSeconds":65536)");
             return text;
         }()},
        {"bad base64", as<RelayChallenge>(), R"({"nonce":"!!!!","version":3})"},
        {"bad UUID", as<RelayReady>(), R"({"sessionID":"not-a-uuid","windowChunks":16})"},
        {"missing key", as<TemporaryInvitation>(), R"({"version":1})"},
        {"fraction", as<RelayChallenge>(), R"({"nonce":)" + C32 + R"(,"version":3.5})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.decode(c.document);
            ADD_FAILURE() << "decoded";
        } catch (const coding::DecodingError& error) {
            if (c.description) {
                EXPECT_STREQ(error.what(), c.description);
            }
        }
    }
}

TEST(MessageCoding, ValuesHoldingTicketsPrintRedacted) {
    auto allocation = coding::decodeJSON<RelayAllocation>(ALLOCATION, 1 << 20);
    // Reuses the ticket from the allocation, so the join holds a secret too and its redaction
    // matters.
    auto join = RelayJoin{allocation.sessionID, RelayRole::controller, allocation.ticket, Bytes(32, 9), 1, true};
    RendezvousResponse response{Bytes(32, 3), RendezvousResponse::Allocation{allocation}};
    // Prints through the stream operator that logging code would use, with one helper for all
    // three types.
    auto printed = [](const auto& value) {
        std::ostringstream out;
        out << value;
        return out.str();
    };
    EXPECT_EQ(printed(allocation), "RelayAllocation(<redacted>)");
    EXPECT_EQ(printed(join), "RelayJoin(<redacted>)");
    // The response holds no ticket directly but wraps an allocation that does, so it has to be
    // redacted as a whole.
    EXPECT_EQ(printed(response), "RendezvousResponse(<redacted>)");
    // GoogleTest prints values this way when an expectation fails, so a failing comparison must
    // not reveal a ticket either.
    EXPECT_EQ(::testing::PrintToString(allocation), "RelayAllocation(<redacted>)");
    EXPECT_EQ(::testing::PrintToString(join), "RelayJoin(<redacted>)");
}

TEST(MessageCoding, BuiltMessagesHaveTheirDocumentedShapes) {
    // C32 is the base64 text of these 32 bytes. The caller gives just the nonce; the version 3 in
    // the output is filled in by fromNonce().
    EXPECT_EQ(coding::canonicalJSON(RelayChallenge::fromNonce(Bytes(32, 0x22))),
              R"({"nonce":)" + C32 + R"(,"version":3})");
    EXPECT_EQ(coding::canonicalJSON(TemporarySharingCommand{
                  TemporarySharingCommand::Inspect{*UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF")}}),
              R"({"inspect":{"_0":)" + U2 + "}}");
    // The limit of 64 bytes is enough here, as this text is 28 bytes long.
    auto reply = coding::decodeJSON<TemporarySharingReply>(R"({"failure":{"_0":"expired"}})", 64);
    // An assertion that ends the test, because std::get on the next line would throw if the reply
    // held another alternative.
    ASSERT_TRUE(std::holds_alternative<TemporarySharingReply::Failure>(reply.value));
    EXPECT_EQ(std::get<TemporarySharingReply::Failure>(reply.value).value, PairingError::expired);
    EXPECT_TRUE(std::holds_alternative<TemporarySharingReply::Ok>(
        coding::decodeJSON<TemporarySharingReply>(R"({"ok":{}})", 64).value));
}

}  // namespace
}  // namespace vantely
