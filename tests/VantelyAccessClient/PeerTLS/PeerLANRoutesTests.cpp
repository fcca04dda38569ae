/*
 * Checks what is settled before two devices talk: the service name a host is looked up under, how
 * a host key is compared, which invitations a guest refuses, and what a route does when it cannot
 * start. The invitation tests take a well-formed signed invitation and spoil one thing in it, so
 * the expected failure also shows which check comes first. Failures are compared as text through
 * failureOf, which gives "none" when nothing was thrown.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "VantelyAccessClient/PeerTLS/PairedLANDial.hpp"
#include "VantelyAccessClient/PeerTLS/PeerLANService.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryLANNetworking.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"

// The local-network routes' rules that need no TLS channel; the routes over
// real channels are in PeerTLSRoutesEndToEndTests.cpp.

namespace vantely {
namespace {

using runtime::testing::TestLoop;
using testing::failureOf;
using testing::TestDevice;
using testing::TestInvitation;

TEST(PeerLANService, NamesAnInstanceByTheLowerCaseUUID) {
    // Given in upper case on purpose, since the expected instance names are in lower case. The
    // flag of endpoint() picks the service type, guest or paired.
    auto id = *UUID::parse("5A0C1E39-7D5B-4F0E-9C43-2B8E6A1D7F20");
    EXPECT_EQ(PeerLANService::endpoint(id, false),
              (net::ServiceEndpoint{"5a0c1e39-7d5b-4f0e-9c43-2b8e6a1d7f20", "_vantely-link._tcp", "local."}));
    EXPECT_EQ(PeerLANService::endpoint(id, true),
              (net::ServiceEndpoint{"5a0c1e39-7d5b-4f0e-9c43-2b8e6a1d7f20", "_vantely-guest._tcp", "local."}));
}

TEST(PairedLANDial, DialsTheHostsPairedInstanceByDefault) {
    TestLoop loop;
    PairedLANPeerRequest request;
    request.hostID = UUID::random();
    request.groupID = UUID::random();
    auto endpoint = loop.run(PairedLANDial::standardEndpoint(request));
    // The expected endpoint is built from the host ID alone, so the group ID set above must have
    // no influence on it.
    EXPECT_EQ(endpoint, net::TransportEndpoint(PeerLANService::endpoint(request.hostID, false)));
    auto name = std::get<net::ServiceEndpoint>(endpoint).name;
    // The comparison above uses the same function on both sides and would not notice a change of
    // case, so the name is checked directly. The cast matters because isupper is undefined for
    // negative char values.
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }));
}

TEST(PairedLANPeerRequest, HostKeyIsComparedByteForByte) {
    PairedLANPeerRequest request;
    request.host = TestDevice::make("Host").device;
    EXPECT_TRUE(request.isHostKey(request.host.publicKey));
    Bytes other = request.host.publicKey;
    // Flips the lowest bit of the last byte, so a comparison of lengths or of a prefix would
    // wrongly accept the key.
    other.back() ^= 1;
    EXPECT_FALSE(request.isHostKey(other));
    EXPECT_FALSE(request.isHostKey({}));
}

TemporaryGuestRouteRequest guestRequest(const TestInvitation& share, const TestDevice& guest) {
    return TemporaryGuestRouteRequest::make(share.signedInvitation, guest.device, guest.signer(), std::nullopt);
}

struct InvitationDefect {
    // Also becomes the suffix of the test's name, so it must be unique and made only of characters
    // GoogleTest allows there.
    const char* name;
    std::function<void(TestInvitation&)> spoil;
    const char* failure;

    // GoogleTest finds this by argument lookup and prints the name; without it a failing parameter
    // would be shown as raw bytes.
    friend void PrintTo(const InvitationDefect& c, std::ostream* out) { *out << c.name; }
};

class GuestPreparationRefuses : public ::testing::TestWithParam<InvitationDefect> {};

TEST_P(GuestPreparationRefuses, AnInvitationThatFailsItsChecks) {
    TestInvitation share;
    GetParam().spoil(share);
    auto guest = TestDevice::make("Guest", PairingDevice::Kind::iPhone);
    auto request = guestRequest(share, guest);
    // Refusal must come from prepareGuest itself, before any route exists to be started, and must
    // be the same through the static function and through a guest-only object.
    EXPECT_EQ(failureOf([&] { TemporaryLANNetworking::prepareGuest(request); }), GetParam().failure);
    EXPECT_EQ(failureOf([&] { TemporaryLANNetworking::guestOnlyNetworking().prepareGuest(request); }),
              GetParam().failure);
}

// The untouched invitation lives 1'800'000'600 - 1'800'000'000 = 600 seconds, exactly the limit,
// so adding 1 makes it 601. That edit also breaks the signature, yet invalidProof is expected: the
// lifetime is checked before the signature.
INSTANTIATE_TEST_SUITE_P(
    Invitations, GuestPreparationRefuses,
    ::testing::Values(
        InvitationDefect{"lifetimeAboveTenMinutes", [](auto& s) { s.signedInvitation.payload.expiresAt += 1; },
                         "PairingError.invalidProof"},
        InvitationDefect{"hostNotAMac",
                         [](auto& s) {
                             // The payload is not signed again after this change, so invalidProof
                             // rather than invalidSignature shows that the host's kind is checked
                             // before the signature.
                             s.signedInvitation.payload.host.kind = PairingDevice::Kind::iPad;
                         },
                         "PairingError.invalidProof"},
        InvitationDefect{"signedByAnotherDevice",
                         [](auto& s) {
                             auto other = TestDevice::make("Other Mac");
                             // The signature is valid for the other device's key, but the payload
                             // still names the first host, and it is that host's key that has to
                             // verify it.
                             s.signedInvitation = other.sign(s.signedInvitation.payload);
                         },
                         "PairingError.invalidSignature"},
        InvitationDefect{"signatureOfAnotherPayload",
                         [](auto& s) {
                             s.signedInvitation = s.host.sign(TemporaryInvitation::make(
                                 UUID::random(), s.host.device, 1'800'000'000, 1'800'000'600));
                             // Lifetime and host kind stay acceptable, so only the signature, made
                             // over the earlier ID, can fail.
                             s.signedInvitation.payload.id = UUID::random();
                         },
                         "PairingError.invalidSignature"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TemporaryLANNetworking, AGuestWithoutATLSIdentityFailsToStartAndCloses) {
    TestLoop loop;
    TestInvitation share;
    auto guest = TestDevice::make("Guest", PairingDevice::Kind::iPhone);
    // The outcome must not depend on a given endpoint: the missing identity stops the start in
    // both cases.
    for (bool withEndpoint : {false, true}) {
        std::optional<net::TransportEndpoint> endpoint;
        if (withEndpoint) endpoint = net::HostPortEndpoint{"127.0.0.1", 9};
        auto route = TemporaryLANNetworking::prepareGuest(guestRequest(share, guest), endpoint);
        EXPECT_EQ(failureOf([&] { loop.run(route.start()); }), "PeerTLSError.identityUnavailable") << withEndpoint;
        // The failed start closes the route for good. Reading gives closed, and a second start
        // gives closed too instead of repeating identityUnavailable.
        EXPECT_EQ(failureOf([&] { loop.run(route.stream.receive(1)); }), "PeerTLSError.closed") << withEndpoint;
        EXPECT_EQ(failureOf([&] { loop.run(route.start()); }), "PeerTLSError.closed") << withEndpoint;
    }
}

TEST(TemporaryLANNetworking, AGuestOnlyDeviceOffersNoHostRoute) {
    TestInvitation share;
    auto networking = TemporaryLANNetworking::guestOnlyNetworking();
    EXPECT_FALSE(networking.isQualified);
    // The invitation is valid and signed by its own host, so the refusal comes from the networking
    // object and not from the request.
    auto request = TemporaryHostRouteRequest::make(share.signedInvitation, share.host.signer(), {});
    EXPECT_EQ(failureOf([&] { networking.prepareHost(request); }), "PeerTLSError.unavailable");
}

}  // namespace
}  // namespace vantely
