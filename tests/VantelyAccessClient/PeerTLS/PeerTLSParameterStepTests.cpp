/*
 * Puts each identity mismatch through a paired LAN dial and a temporary guest route and expects
 * authenticationFailed from both. A mismatch row edits copies of the signing device and of the TLS
 * key's owner; spoiled() turns those copies into a signer and a TLS identity, while the request
 * goes on naming the unedited device, so the two sides disagree. A last test without a mismatch
 * checks that a request's high-performance flag decides whether its TLS parameters are held to
 * IPv4.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "VantelyAccessClient/PeerTLS/PairedLANDial.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryLANNetworking.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"

// Before a device offers its TLS identity, the device that signs for it must
// be the one the dial speaks for, and the TLS key must be that device's key.

namespace vantely {
namespace {

using runtime::asio::awaitable;
using runtime::testing::TestLoop;
using testing::failureOf;
using testing::TestDevice;

/// Who signs and whose TLS key is offered, against the device the dial names.
struct IdentityMismatch {
    const char* name;
    /// Spoils the signing device or the TLS key of `self`.
    std::function<void(PairingDevice& signing, TestDevice& tlsKeyOwner, const TestDevice& self)> spoil;

    // gtest finds this by argument lookup and prints the row's name for a failing case; the
    // function member has no readable form.
    friend void PrintTo(const IdentityMismatch& c, std::ostream* out) { *out << c.name; }
};

const IdentityMismatch mismatches[] = {
    {"signerWithAnotherID", [](PairingDevice& signing, TestDevice&, const TestDevice&) { signing.id = UUID::random(); }},
    {"signerWithAnotherKey",
     [](PairingDevice& signing, TestDevice&, const TestDevice&) { signing.publicKey = TestDevice::make("x").device.publicKey; }},
    {"tlsKeyOfAnotherDevice",
     [](PairingDevice&, TestDevice& tlsKeyOwner, const TestDevice&) { tlsKeyOwner = TestDevice::make("Other"); }},
};

/// The signer of `self` as the mismatch leaves it, and the TLS identity.
std::pair<PairingSigner, PeerTLSIdentity> spoiled(const IdentityMismatch& mismatch, const TestDevice& self) {
    // Both start as copies of `self`, so a row changes one side and leaves the other right. With
    // signerWithAnotherID the signer has a random id but the real public key, and the TLS key is
    // untouched.
    PairingDevice signing = self.device;
    TestDevice tlsKeyOwner = self;
    mismatch.spoil(signing, tlsKeyOwner, self);
    // The private key that signs is self's in each row, so under signerWithAnotherKey the public
    // key the signer declares does not belong to it.
    return {PairingSigner::local(signing, self.key), PeerTLSIdentity(tlsKeyOwner.key)};
}

class ParameterStepRefuses : public ::testing::TestWithParam<IdentityMismatch> {};

TEST_P(ParameterStepRefuses, APairedDialBeforeDialling) {
    TestLoop loop;
    auto controller = TestDevice::make("Controller", PairingDevice::Kind::iPad);
    auto host = TestDevice::make("Host");
    auto [signer, tls] = spoiled(GetParam(), controller);
    PairedLANPeerRequest request{UUID::random(), host.device.id, host.device, controller.device, signer, false,
                                 bytesOf("context"), "vantely-link-user/1",
                                 std::string(HostTLSChannelBinding::exporterLabel)};
    // The coroutine reads `tls` out of the lambda object, so the lambda has to outlive the
    // coroutine it returned.
    auto identity = [tls = tls]() -> awaitable<PeerTLSIdentity> { co_return tls; };
    // The parameter step is run alone first, then inside a whole dial, to show that the dial
    // passes the same error on.
    EXPECT_EQ(failureOf([&] { loop.run(request.makeParameters(identity)); }), "PeerTLSError.authenticationFailed");

    std::atomic<int> closes{0};
    auto prepared = PairedLANDial::prepare(
        request, {[](PairedLANPeerRequest) -> awaitable<net::TransportEndpoint> {
                      // No listener is needed at this endpoint, because the expected error
                      // concerns the identity and not the connection.
                      co_return net::HostPortEndpoint{"127.0.0.1", 9};
                  },
                  identity, [&closes] { ++closes; }, [](const net::TransportPath&) { return true; }});
    EXPECT_EQ(failureOf([&] { loop.run(prepared.start()); }), "PeerTLSError.authenticationFailed");
    // A failed start also runs the close callback, once.
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(prepared.localHost());
}

TEST_P(ParameterStepRefuses, AGuestBeforeDialling) {
    TestLoop loop;
    testing::TestInvitation share;
    auto guest = TestDevice::make("Guest", PairingDevice::Kind::iPhone);
    auto [signer, tls] = spoiled(GetParam(), guest);
    auto request = TemporaryGuestRouteRequest::make(share.signedInvitation, guest.device, signer, tls);
    auto route = TemporaryLANNetworking::prepareGuest(request, net::HostPortEndpoint{"127.0.0.1", 9});
    EXPECT_EQ(failureOf([&] { loop.run(route.start()); }), "PeerTLSError.authenticationFailed");
    // The failed start leaves the stream closed, so a later read reports that and does not wait
    // for data.
    EXPECT_EQ(failureOf([&] { loop.run(route.stream.receive(1)); }), "PeerTLSError.closed");
}

// The row's name becomes part of the test's name, so it may hold letters, digits and underscores
// but no spaces.
INSTANTIATE_TEST_SUITE_P(Identities, ParameterStepRefuses, ::testing::ValuesIn(mismatches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PairedLANPeerRequest, AHighPerformanceDialIsHeldToIPv4) {
    TestLoop loop;
    auto controller = TestDevice::make("Controller", PairingDevice::Kind::iPad);
    auto host = TestDevice::make("Host");
    PeerTLSIdentity tls(controller.key);
    auto identity = [tls]() -> awaitable<PeerTLSIdentity> { co_return tls; };
    for (bool highPerformance : {false, true}) {
        PairedLANPeerRequest request{UUID::random(), host.device.id, host.device, controller.device,
                                     controller.signer(), highPerformance, bytesOf("context"), "vantely-link-user/1",
                                     std::string(HostTLSChannelBinding::exporterLabel)};
        auto parameters = loop.run(request.makeParameters(identity));
        EXPECT_EQ(parameters->ipv4Only, highPerformance);
        EXPECT_EQ(parameters->applicationProtocols(), std::vector<std::string>{"vantely-link-user/1"});
    }
}

}  // namespace
}  // namespace vantely
