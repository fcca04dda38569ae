// A controller's stream-carrier connection handed to a host relay scope,
// over real peer TLS connections on loopback.

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachment.hpp"
#include "tests/VantelyAccessClient/Relay/RelayHostScopeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerTLSRealPeers.hpp"

namespace vantely {
namespace {

using namespace testing;

class HostScopeCarrier : public RealPeersFixture {
protected:
    /// A ready stream-carrier connection from the controller, and its end the host's listener handed over.
    std::pair<std::shared_ptr<PeerTLSConnection>, std::shared_ptr<PeerTLSConnection>> connect() {
        auto listener = listen(hostIdentity_, KeyPin(controllerIdentity_.publicKey()).predicate(), true);
        auto controller = dial(*listener->boundPort(), controllerIdentity_,
                               KeyPin(hostIdentity_.publicKey()).predicate(),
                               std::string(PeerTLSListener::streamCarrierProtocol));
        if (auto failure = startFailure(controller)) std::rethrow_exception(failure);
        waitUntil([&] { return handed.entries().size() == 1; }, "a carrier connection handed over");
        return {handed.entries().back().connection, controller};
    }

    /// How a task on the loop ended, in failureOf's words.
    std::string endOf(const runtime::Task<>& task) {
        auto failure = failureOf(loop, task);
        return failureOf([&] {
            if (failure) std::rethrow_exception(failure);
        });
    }

    PeerTLSIdentity hostIdentity_ = freshIdentity();
    PeerTLSIdentity controllerIdentity_ = freshIdentity();
    HostScopeHarness harness_;
};

TEST_F(HostScopeCarrier, ACarrierNamingASessionWithoutATunnelIsRefusedAfterTheChallenge) {
    auto scope = harness_.make();
    auto [host, controller] = connect();
    // Captured by name: clang 14 cannot capture a structured binding.
    auto accepting = runtime::spawn(loop.executor(), [scope, host = host]() { return scope->acceptTCPCarrier(host); });

    GatewayByteStream stream = controller->gatewayStream();
    Bytes challenge = loop.run(TraversalTCPAttachment::readFrame(stream));
    EXPECT_EQ(challenge.size(), 32u);
    TraversalTCPAttachment::Request request{UUID::random(), 1, Bytes(48, 0x07)};
    loop.run(TraversalTCPAttachment::writeFrame(TraversalTCPAttachment::encodeRequest(request), stream));
    EXPECT_EQ(endOf(accepting), "PairingError.unauthorized");

    controller->close();
    host->close();
    scope->close();
}

TEST_F(HostScopeCarrier, AnOversizedRequestFrameIsRefusedAsTheFramingSays) {
    auto scope = harness_.make();
    auto [host, controller] = connect();
    auto accepting = runtime::spawn(loop.executor(), [scope, host = host]() { return scope->acceptTCPCarrier(host); });

    GatewayByteStream stream = controller->gatewayStream();
    loop.run(TraversalTCPAttachment::readFrame(stream));
    // A length of 4097: refused before the body is read.
    loop.run(stream.sendChunk(Bytes{0x00, 0x00, 0x10, 0x01}, GatewayWritePermit::unrestricted()));
    EXPECT_EQ(endOf(accepting), "PairingError.capacity");

    controller->close();
    host->close();
    scope->close();
}

}  // namespace
}  // namespace vantely
