// The records through which both ends of a temporary share ask for a route.

#include <gtest/gtest.h>

#include "VantelyAccessClient/PeerTLS/TemporarySharingNetworking.hpp"
#include "VantelyAccessClient/Records/TemporarySharingRoute.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"

namespace vantely {
namespace {

using testing::failureOf;
using testing::TestDevice;
using testing::TestInvitation;

TEST(TemporarySharingRoute, IsNamedByExactlyItsThreeRawValues) {
    EXPECT_EQ(caseNamed<TemporarySharingRoute>("localNetwork"), TemporarySharingRoute::localNetwork);
    EXPECT_EQ(caseNamed<TemporarySharingRoute>("direct"), TemporarySharingRoute::direct);
    EXPECT_EQ(caseNamed<TemporarySharingRoute>("relay"), TemporarySharingRoute::relay);
    for (const char* raw : {"LocalNetwork", "localnetwork", "Direct", "RELAY", "", " relay"}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(caseNamed<TemporarySharingRoute>(raw), std::nullopt);
    }
}

TEST(TemporaryRouteRequests, CarryTheGuestProtocolAndLabelAndTheGuestsContext) {
    TestInvitation share;
    auto guest = TestDevice::make("Guest", PairingDevice::Kind::iPad);
    const auto& invitation = share.invitation();

    auto host = TemporaryHostRouteRequest::make(share.signedInvitation, share.host.signer(), {});
    EXPECT_EQ(host.applicationProtocol, "vantely-link-guest/1");
    EXPECT_EQ(host.exporterLabel, "JWLEUZLZ-ybmcwti-psxy-mpbrhcsxu-q2");

    auto request = TemporaryGuestRouteRequest::make(share.signedInvitation, guest.device, guest.signer(), std::nullopt);
    EXPECT_EQ(request.applicationProtocol, "vantely-link-guest/1");
    EXPECT_EQ(request.exporterLabel, "JWLEUZLZ-ybmcwti-psxy-mpbrhcsxu-q2");
    EXPECT_EQ(request.guest, guest.device);
    EXPECT_EQ(request.exporterContext,
              TemporaryTLSChannelBinding::context(invitation.id, invitation.host.id, guest.device.id));
    // The context names the guest: another guest's differs.
    auto other = TestDevice::make("Other Guest", PairingDevice::Kind::iPad);
    EXPECT_NE(TemporaryGuestRouteRequest::make(share.signedInvitation, other.device, other.signer(), std::nullopt)
                  .exporterContext,
              request.exporterContext);
}

TEST(TemporarySharingNetworking, TheUnavailableOneIsNotQualifiedAndPreparesNothing) {
    TestInvitation share;
    auto guest = TestDevice::make("Guest", PairingDevice::Kind::iPhone);
    auto networking = TemporarySharingNetworking::unavailable();
    EXPECT_FALSE(networking.isQualified);
    auto host = TemporaryHostRouteRequest::make(share.signedInvitation, share.host.signer(), {});
    EXPECT_EQ(failureOf([&] { networking.prepareHost(host); }), "PairingError.unavailable");
    auto request = TemporaryGuestRouteRequest::make(share.signedInvitation, guest.device, guest.signer(), std::nullopt);
    EXPECT_EQ(failureOf([&] { networking.prepareGuest(request); }), "PairingError.unavailable");
}

}  // namespace
}  // namespace vantely
