// A controller's whole pairing through the pairing transport against the
// service stand-in: over plain HTTP on loopback, and over TLS with a test
// authority in a network namespace of the test's own.

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "VantelyAccessClient/Relay/PairingTransport.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/ScopedServiceSettings.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

/// The whole pairing of a controller to an owner's host, every command
/// through `transport`: the owner's group, the invitation, the claim, the
/// polls and the admission.
void pairThrough(const PairingTransport& transport, testing::PeerThread& thread) {
    testing::ServicePairing pairing([&](const PairingCommand& command) {
        return testing::awaitOn(thread.executor(), transport.send(command));
    });
    pairing.enrol();
    pairing.fileClaim();
    EXPECT_EQ(pairing.status(pairing.claimant, PairingQuery::Operation::claimantStatus).state,
              EnrollmentStatus::waiting);
    auto admitted = pairing.admit();
    EXPECT_EQ(pairing.status(pairing.claimant, PairingQuery::Operation::claimantStatus).state,
              EnrollmentStatus::approved);
    EXPECT_EQ(pairing.group(pairing.claimant).verify().digest, admitted.verify().digest);
    // A refusal by the service arrives as its error.
    PairingQuery stranger{PairingQuery::Operation::group, pairing.genesis.payload.groupID, std::nullopt, std::nullopt,
                          runtime::wallSeconds(), UUID::random()};
    auto outsider = testing::TestDevice::make("Stranger's Mac");
    EXPECT_THROW(pairing.send({PairingCommand::Query{outsider.sign(stranger)}}), PairingFailure);
}

TEST(PairingTransportServiceTest, AControllerPairsThroughThePlainLoopbackService) {
    testing::LoopbackServiceStandIn service;
    ASSERT_TRUE(service.answers());
    testing::PeerThread thread;
    auto transport = PairingTransport::live(*URL::parse(service.origin("http") + "/"), true, thread.executor());
    pairThrough(transport, thread);
}

/// Runs `body` on a thread of its own in a new network namespace that has
/// only its loopback: the service can take port 443 there, as it does on the
/// internet, without meeting anything else of this machine.
void inPrivateNetwork(const std::function<void()>& body) {
    std::exception_ptr failure;
    std::thread([&] {
        try {
            if (unshare(CLONE_NEWNET) != 0) throw std::runtime_error("cannot make a network namespace");
            if (testing::runProcess({"ip", "link", "set", "lo", "up"}).exitCode != 0)
                throw std::runtime_error("cannot raise the loopback interface");
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) std::rethrow_exception(failure);
}

TEST(PairingTransportServiceTest, AControllerPairsThroughTheServiceOverTLS) {
    inPrivateNetwork([] {
        testing::TemporaryDirectory directory;
        ASSERT_TRUE(testing::makeTestAuthority(directory, "localhost"));
        testing::ScopedCertificateAuthority authority(directory.file("ca.pem"));
        testing::ScopedServiceSettings serviceHost(testing::ScopedServiceSettings::withHost("localhost"));
        testing::ServiceStandIn service(directory, "127.0.0.1:443", true);
        ASSERT_TRUE(service.answers(testing::ServiceTestClient{{"localhost", 443, "127.0.0.1", true}}));
        testing::PeerThread thread;
        auto transport = PairingTransport::live(*URL::parse("https://localhost"), false, thread.executor());
        pairThrough(transport, thread);
    });
}

}  // namespace
}  // namespace vantely
