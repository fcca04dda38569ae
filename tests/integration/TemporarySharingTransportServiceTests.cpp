// A host's share through the sharing transport against the service stand-in
// on loopback: published, inspected by a guest, withdrawn.

#include <gtest/gtest.h>

#include "VantelyAccessClient/LocalNetwork/TemporarySharingTransport.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

// Takes one share through three states at the service, unknown, published and withdrawn, and
// checks how an inspect is answered in each. The helpers run the transport's coroutine on the peer
// thread and wait for it, one returning the reply and the other the text of a refusal. The order
// of the steps matters, because each one relies on the state the step before it left behind.
TEST(TemporarySharingTransportServiceTest, AShareIsPublishedInspectedAndWithdrawn) {
    testing::LoopbackServiceStandIn service;
    ASSERT_TRUE(service.answers());
    testing::PeerThread thread;
    auto transport = TemporarySharingTransport::live(*URL::parse(service.origin("http")), true, thread.executor());
    auto send = [&](TemporarySharingCommand command) {
        return testing::awaitOn(thread.executor(), transport.send(std::move(command)));
    };
    // Gives "none" when the command succeeds, so an unexpected success shows up as a mismatch. An
    // exception of another type passes through and fails the test.
    auto failureOf = [&](TemporarySharingCommand command) {
        try {
            send(std::move(command));
            return std::string("none");
        } catch (const PairingFailure& failure) {
            return std::string(failure.what());
        }
    };
    auto host = testing::TestDevice::make("Sharing Mac");
    const auto now = runtime::wallSeconds();
    auto share = host.sign(TemporaryInvitation::make(UUID::random(), host.device, now, now + 600));

    EXPECT_EQ(failureOf({TemporarySharingCommand::Inspect{share.payload.id}}), "invalidLink");
    testing::expectCase<TemporarySharingReply::Ok>(send({TemporarySharingCommand::Publish{share}}).value);
    auto inspected = send({TemporarySharingCommand::Inspect{share.payload.id}});
    // Comparing the canonical JSON covers the signature as well as the payload, without needing an
    // equality operator on the signed type.
    EXPECT_EQ(coding::canonicalJSON(testing::expectCase<TemporarySharingReply::Invitation>(inspected.value).value),
              coding::canonicalJSON(share));

    // Only the host may end its share.
    auto impostor = testing::TestDevice::make("Other Mac");
    // The withdrawal has the same content as the host's own below. The signer is the one
    // difference, so the refusal rests on that.
    EXPECT_EQ(failureOf({TemporarySharingCommand::Withdraw{impostor.sign(TemporaryInvitationWithdrawal{share, now})}}),
              "invalidSignature");
    testing::expectCase<TemporarySharingReply::Ok>(
        send({TemporarySharingCommand::Withdraw{host.sign(TemporaryInvitationWithdrawal{share, now})}}).value);
    EXPECT_EQ(failureOf({TemporarySharingCommand::Inspect{share.payload.id}}), "expired");
    // The share was given 600 seconds and still has most of them left, so "expired" here stems
    // from the withdrawal. A withdrawn share cannot be brought back by publishing it again.
    EXPECT_EQ(failureOf({TemporarySharingCommand::Publish{share}}), "expired");
}

}  // namespace
}  // namespace vantely
