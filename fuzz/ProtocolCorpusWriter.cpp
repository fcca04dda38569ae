// Writes the seed corpus of the protocol fuzz target: a message of every kind
// the protocol receives, built and signed by the system's own code with fresh
// keys, and join and share links current at the corpus's second, as URLs and
// as the bare records they carry. Rerun it when a message format changes:
//
//   VantelyAccessProtocol_fuzz_corpus fuzz/corpus/protocol-messages

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Crypto/P256.hpp"
#include "ProtocolCorpus.hpp"
#include "VantelyAccessProtocol/DevicePairingLink.hpp"
#include "VantelyAccessProtocol/HostAccessChecks.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"
#include "VantelyAccessProtocol/LinkConstants.hpp"
#include "VantelyAccessProtocol/LinkURL.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"
#include "VantelyAccessProtocol/RendezvousResponse.hpp"
#include "VantelyAccessProtocol/TemporarySharingLink.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

namespace corpus = fuzz::protocol_corpus;
using Kind = PairingDevice::Kind;
// All times below count from this fixed second, not from the clock of the machine, because the
// fuzz target parses links at the same second. A link made with now + 600 expires at 1800000600,
// so it stays current for the target whenever the corpus was written.
constexpr std::int64_t now = corpus::now;

// Keeps a device's public identity beside the private key it belongs to. Build it through make,
// which puts the public half of that same key into the identity; a pair assembled from two keys
// would sign messages that its own identity contradicts.
struct Device {
    PairingDevice device;
    crypto::P256PrivateKey key;

    static Device make(std::string name, Kind kind) {
        auto key = crypto::P256PrivateKey::generate();
        return {PairingDevice{UUID::random(), std::move(name), kind, key.publicKey().uncompressed()}, key};
    }

    template <PairingPayload P>
    SignedPairing<P> sign(P payload) const {
        // Signing is asynchronous, so runToEnd drives it to its end here and callers get a
        // finished signed message. The payload is taken by value: changing the caller's object
        // afterwards does not reach the signed copy.
        return testing::runToEnd(PairingSigner::local(device, key).sign(std::move(payload)));
    }
};

class CorpusFolder {
public:
    explicit CorpusFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        // Creates missing parent folders too and accepts a folder that exists. A rerun therefore
        // replaces seeds of the same name and leaves other files in place.
        std::filesystem::create_directories(folder_);
    }

    void write(const std::string& name, std::string_view content) const {
        // Binary mode keeps line-feed bytes inside a record from being translated on platforms
        // that do so. The view is written by its length, so zero bytes are kept, and the temporary
        // stream closes the file at the end of the statement.
        std::ofstream(folder_ / name, std::ios::binary) << content;
    }
    void write(const std::string& name, ByteView content) const { write(name, textOf(content)); }
    template <class T>
    void writeJSON(const std::string& name, const T& value) const {
        // Appends the extension itself, so callers pass the bare name. Text that is already
        // serialized goes through write with its full file name instead.
        write(name + ".json", coding::canonicalJSON(value));
    }

private:
    std::filesystem::path folder_;
};

/// A group of an administrator's Mac, a phone and a tablet, with its history.
struct Group {
    // The members from here to the bundle depend on their order: the host ID is read from the
    // administrator, the genesis from both, and the bundle signs the genesis. C++ initializes them
    // in declaration order, so moving one up would make it read an unset value.
    Device administrator = Device::make("Owner's Mac", Kind::mac);
    Device phone = Device::make("Ana's iPhone", Kind::iPhone);
    Device tablet = Device::make("Studio iPad / Den", Kind::iPad);
    // The administrator's Mac is also the host, which is why the functions below sign host
    // messages with the administrator's key.
    UUID hostID = administrator.device.id;
    GroupGenesis genesis{UUID::random(), administrator.device, hostID, now - 86400};
    GroupBundle bundle{administrator.sign(genesis), {}};

    // The order fixes the history: the phone is change 1 and the tablet change 2.
    Group() {
        admit(phone);
        admit(tablet);
    }

    // Builds the next change against the bundle as it stands, with the number that follows the
    // last change and a digest of the history so far. After the two admissions the next number is
    // 2 + 1 = 3. A change prepared earlier and appended after another would carry a stale number
    // and digest.
    PolicyMutation change(PolicyMutation::Change change) const {
        return {genesis.groupID, bundle.changes.size() + 1, PairingCrypto::digest(bundle), std::move(change)};
    }

    void admit(const Device& device) {
        // The argument is complete before push_back appends it, so the digest covers the history
        // without the change being added.
        bundle.changes.push_back(
            administrator.sign(change(PolicyMutation::Admit{UUID::random(), UUID::random(), device.device, hostID})));
    }
};

// Each message is derived from the one before: the link gives the invitation, the claim answers
// that invitation, and the query names the claim's ID. Replace one of them and those after it must
// be rebuilt from it.
void writePairing(const CorpusFolder& out, const Group& group, const UUID& invitationID) {
    auto link = DevicePairingLink::create(group.genesis, *URL::parse(link_constants::builtInServiceBaseURL),
                                          std::nullopt, invitationID, now + 600);
    auto invitation = group.administrator.sign(link.invitation(now));
    auto claim = group.phone.sign(link.claim(group.phone.device, invitation.payload, UUID::random()));
    PairingQuery query{PairingQuery::Operation::claimantStatus, group.genesis.groupID, invitationID,
                       claim.payload.id,                        now,                   UUID::random()};
    auto refresh = buildPolicyRefreshRequest(group.genesis.groupID, group.hostID, now,
                                             {UUID::random(), PairingCrypto::randomBytes(32)});

    out.writeJSON("pairing-command-bootstrap", PairingCommand{PairingCommand::Bootstrap{group.bundle.genesis}});
    out.writeJSON("pairing-command-create-invitation", PairingCommand{PairingCommand::CreateInvitation{invitation}});
    out.writeJSON("pairing-command-inspect", PairingCommand{PairingCommand::Inspect{invitationID}});
    out.writeJSON("pairing-command-claim", PairingCommand{PairingCommand::Claim{claim, link.redemptionToken()}});
    out.writeJSON("pairing-command-query", PairingCommand{PairingCommand::Query{group.phone.sign(query)}});
    // This revocation is change 3 but is only written out, never appended. The tablet thus remains
    // in the bundle, and the host access messages can still use it.
    out.writeJSON("pairing-command-mutate",
                  PairingCommand{PairingCommand::Mutate{group.administrator.sign(
                      group.change(PolicyMutation::Revoke{group.tablet.device.id}))}});
    out.writeJSON("pairing-command-refresh-policy",
                  PairingCommand{PairingCommand::RefreshPolicy{group.administrator.sign(refresh)}});

    out.writeJSON("group-bundle", group.bundle);
    out.writeJSON("pairing-reply-group", PairingReply{PairingReply::Group{group.bundle}});
    out.writeJSON("pairing-reply-invitation",
                  PairingReply{PairingReply::Invitation{invitation, group.bundle.genesis, group.bundle}});
    out.writeJSON("pairing-reply-status",
                  PairingReply{PairingReply::Status{PairingStatus{EnrollmentStatus::waiting, claim, std::nullopt}}});
    out.writeJSON("pairing-reply-policy",
                  PairingReply{PairingReply::Policy{PolicyRefreshResponse{refresh, group.bundle, 300}}});
    out.writeJSON("pairing-reply-failure", PairingReply{PairingReply::Failure{PairingError::denied}});

    // The app form differs from the web form only in what precedes the fragment; both carry the
    // same record. The dereference relies on the join URL having a fragment.
    std::string appForm = "vantely://join/" + invitationID.lowercaseText() + "#" + *link.joinURL().fragment();
    out.write("join-link.url", link.joinURL().absoluteString());
    out.write("join-link-app.url", appForm);
    // The bare record holds no URL around it. The fuzz target wraps it again under the shared
    // invitation ID, so mutated bytes reach the record decoder without first having to survive URL
    // parsing.
    out.write("join-record.bin", link.encodeCompact());
    // A record for a service on the local machine over plain HTTP. The target passes its local
    // HTTP flag as true only for inputs of even length, so the length of a mutant decides which
    // setting it is parsed under.
    auto local = DevicePairingLink::create(group.genesis, *URL::parse("http://127.0.0.1:8443"), std::nullopt,
                                           invitationID, now + 300);
    out.write("join-record-local.bin", local.encodeCompact());
    // The JSON form, which the system reads but never writes.
    DevicePairingLink::Wire wire{1,
                                 link.groupID(),
                                 invitationID,
                                 link.administratorID(),
                                 crypto::P256PublicKey::fromUncompressed(link.administratorPublicKey()).compressed(),
                                 link.genesisDigest(),
                                 link.name(),
                                 link.expiresAt(),
                                 randomBytes(32),
                                 std::string(link_constants::builtInServiceBaseURL)};
    std::string jsonForm = linkURLText("join", invitationID, viewOf(coding::canonicalJSON(wire)));
    out.writeJSON("join-wire", wire);
    out.write("join-link-json.url", jsonForm);
    // A self-check whose results are dropped: a form the parser refuses throws, nothing here
    // catches it, and the run ends instead of leaving a useless seed unnoticed. Local HTTP is off,
    // as both forms name the built-in service.
    for (const auto& text : {appForm, jsonForm}) DevicePairingLink::parse(*URL::parse(text), now, false);
}

void writeHostAccess(const CorpusFolder& out, const Group& group) {
    // The count, here 2 + 1 = 3, and the digest must describe the same bundle that the offer below
    // carries.
    HostAccessChallenge challenge{UUID::random(),
                                  group.genesis.groupID,
                                  group.hostID,
                                  group.tablet.device.id,
                                  HostAccessRealm::user,
                                  group.bundle.changes.size() + 1,
                                  PairingCrypto::digest(group.bundle),
                                  randomBytes(32),
                                  randomBytes(32),
                                  now,
                                  30};
    out.writeJSON("host-access-offer", HostAccessOffer{group.administrator.sign(challenge), group.bundle});
    // The proof repeats the very challenge the host signed and is signed by the tablet, the device
    // that challenge names. A challenge built anew would have different random bytes.
    out.writeJSON("host-access-proof", group.tablet.sign(HostAccessProof{challenge}));
}

// Messages nest here: the signed heartbeat goes into the presence, the presence into the direct
// offer, and both into the allocation. All share one route, lease and session, so build each once
// and reuse it.
void writeRendezvousAndRelay(const CorpusFolder& out, const Group& group) {
    const Device& host = group.administrator;
    const Device& controller = group.tablet;
    AccessRoute route{AccessRoute::Paired{group.genesis.groupID, group.hostID}};
    UUID lease = UUID::random();
    UUID session = UUID::random();
    // Every call draws a new UUID, so two calls with the same operation give different requests.
    // Keep the returned object wherever its digest or signature is needed again.
    auto request = [&](const Device& by, RendezvousRequest::Operation operation) {
        return RendezvousRequest{route, by.device, std::move(operation), now, UUID::random(), std::nullopt,
                                 std::nullopt};
    };

    auto heartbeat = request(host, RendezvousRequest::Heartbeat{
                                       lease, 7, {{"203.0.114.7", 50000}, {"2600:1f18:4a3:6b00::7", 61000}}});
    // Must be set before the signing below, which takes a copy; set later, it would be missing
    // from the signed heartbeat.
    heartbeat.carrierVersion = 1;
    auto signedHeartbeat = host.sign(heartbeat);
    HostPresence presence{signedHeartbeat, lease, now + 60};
    DirectSourceObservation observation{
        host.sign(request(host, RendezvousRequest::ObserveSource{lease, {50000, 50001}})), "203.0.114.7", now + 20};
    DirectRouteOffer offer{presence, "203.0.114.7", std::vector{observation}};
    auto resolve = request(controller, RendezvousRequest::Resolve{});
    auto connect = request(controller, RendezvousRequest::Connect{session});
    // The number computed from the route is four times its shard index plus one: shard 5 would
    // give 21.
    RelayAllocation allocation{controller.sign(connect),
                               presence,
                               session,
                               RelayRole::controller,
                               randomBytes(32),
                               1,
                               now + 45,
                               route.shardIndex() * 4 + 1,
                               offer,
                               1};

    out.writeJSON("rendezvous-request-heartbeat", signedHeartbeat);
    out.writeJSON("rendezvous-request-connect", allocation.request);
    out.writeJSON("rendezvous-response-direct",
                  RendezvousResponse{PairingCrypto::digest(resolve), RendezvousResponse::Direct{offer}});
    // A response points to its request by the digest of the unsigned request, so this uses connect
    // itself and not the signed copy inside the allocation. The failure below answers the same
    // request.
    out.writeJSON("rendezvous-response-allocation",
                  RendezvousResponse{PairingCrypto::digest(connect), RendezvousResponse::Allocation{allocation}});
    out.writeJSON("rendezvous-response-failure",
                  RendezvousResponse{PairingCrypto::digest(connect),
                                     RendezvousResponse::Failure{PairingError::unauthorized}});

    RelayChallenge controlChallenge{RelayChallenge::hostControlVersion, randomBytes(32)};
    out.writeJSON("control-challenge", controlChallenge);
    // The proof is computed from the same heartbeat that the registration carries signed, and from
    // the challenge written just above.
    out.writeJSON("host-control-registration",
                  HostControlRegistration{signedHeartbeat,
                                          host.sign(makeHostControlProof(heartbeat, controlChallenge, now))});
    out.writeJSON("host-control-ready", HostControlEvent{HostControlEvent::Ready{lease, now + 3600, "203.0.114.7",
                                                                                 true, true, 1}});
    out.writeJSON("host-control-source-observed", HostControlEvent{HostControlEvent::SourceObserved{observation}});
    out.writeJSON("host-control-refresh", HostControlEvent{HostControlEvent::Refresh{}});
    out.writeJSON("host-control-published", HostControlEvent{HostControlEvent::Published{presence}});
    // Changes the role on a copy, because the relay join below still needs the controller's
    // allocation.
    auto hostsAllocation = allocation;
    hostsAllocation.role = RelayRole::host;
    out.writeJSON("host-control-offer", HostControlEvent{HostControlEvent::Offer{hostsAllocation}});

    auto relayChallenge = RelayChallenge::fromNonce(randomBytes(32));
    out.writeJSON("relay-challenge", relayChallenge);
    // Answers the relay challenge just written, and is signed by the controller, whose connect
    // request the allocation holds.
    out.writeJSON("relay-join", controller.sign(RelayJoin::answering(allocation, relayChallenge, now, true)));
    out.writeJSON("relay-ready", RelayReady{session, static_cast<std::int64_t>(relay_frame::windowChunks), 3});
}

void writeTemporarySharing(const CorpusFolder& out, const Group& group, const UUID& invitationID) {
    const Device& host = group.administrator;
    const Device& guest = group.phone;
    auto invitation = host.sign(TemporaryInvitation::make(invitationID, host.device, now, now + 600));
    auto link = TemporarySharingLink::create(invitation);
    // One value serves both the challenge and the guest's proof; drawing it twice would make the
    // two disagree.
    Bytes binding = randomBytes(32);
    // The digest is taken over the invitation's payload, not over its signed wrapper.
    TemporaryGuestChallenge challenge{UUID::random(), invitationID, PairingCrypto::digest(invitation.payload),
                                      guest.device,   randomBytes(32), binding, now, 30};
    TemporaryGuestOffer offer{invitation, host.sign(challenge)};

    out.writeJSON("sharing-command-publish", TemporarySharingCommand{TemporarySharingCommand::Publish{invitation}});
    out.writeJSON("sharing-command-inspect", TemporarySharingCommand{TemporarySharingCommand::Inspect{invitationID}});
    out.writeJSON("sharing-command-withdraw",
                  TemporarySharingCommand{TemporarySharingCommand::Withdraw{
                      host.sign(TemporaryInvitationWithdrawal{invitation, now + 60})}});
    out.writeJSON("sharing-reply-invitation", TemporarySharingReply{TemporarySharingReply::Invitation{invitation}});
    out.writeJSON("sharing-reply-failure", TemporarySharingReply{TemporarySharingReply::Failure{PairingError::expired}});
    out.writeJSON("temporary-guest-offer", offer);
    out.writeJSON("temporary-guest-proof", guest.sign(link.proof(offer, guest.device, binding, now)));

    std::string appForm = "vantely://share/" + invitationID.lowercaseText() + "#" + *link.shareURL().fragment();
    out.write("share-link.url", link.shareURL().absoluteString());
    out.write("share-link-app.url", appForm);
    out.write("share-record.bin", link.encodeCompact());
    // The JSON form, which the system reads but never writes.
    coding::JSON wire = coding::JSON::object();
    wire["v"] = 1;
    wire["invitation"] = coding::encode(invitation);
    // A fresh secret, so the JSON form is a link of its own to the same signed invitation, not
    // another spelling of the link above.
    wire["secret"] = coding::encode(randomBytes(32));
    out.write("share-wire.json", coding::dumpCanonical(wire));
    std::string jsonForm = linkURLText("share", invitationID, viewOf(coding::dumpCanonical(wire)));
    // The same self-check as for join links: a refused form throws and ends the run.
    for (const auto& text : {appForm, jsonForm}) TemporarySharingLink::parse(*URL::parse(text), now);
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    CorpusFolder out(argv[1]);
    Group group;
    // Replays the signed history before any seed is written, so a broken group stops the run with
    // the folder still without new files.
    group.bundle.verify();  // the seeds are valid messages, the links below parse
    // The dereference relies on the shared constant being a well-formed UUID. Join and share links
    // both use this ID, as the target wraps either kind of record under it.
    UUID invitationID = *UUID::parse(fuzz::protocol_corpus::invitationID);
    writePairing(out, group, invitationID);
    writeHostAccess(out, group);
    writeRendezvousAndRelay(out, group);
    writeTemporarySharing(out, group, invitationID);
    // Far deeper than any message: parsing and discarding it must not recurse.
    out.write("deep-nesting.json", std::string(8000, '[') + std::string(8000, ']'));
    return 0;
}
