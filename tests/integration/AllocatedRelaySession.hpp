#pragma once

// A paired host and controller on the service stand-in with one relay
// session allocated between them: the controller's allocation from its
// connect request and the host's from the offer its lease received.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/RelayReattachment.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/integration/LeasedServiceHost.hpp"
#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely::testing {

class AllocatedRelaySession : public LeasedServiceHost {
protected:
    void SetUp() override {
        LeasedServiceHost::SetUp();
        if (HasFatalFailure()) return;
        auto connect = pairing_.claimant.sign(serviceRendezvousRequest(pairing_.route(), pairing_.claimant.device,
                                                                       RendezvousRequest::Connect{UUID::random()}));
        controllerAllocation_ =
            expectCase<RendezvousResponse::Allocation>(serviceRendezvous(client_, connect)).value;
        hostAllocation_ = host_.nextOffer();
    }

    using RelayReconnect = decltype(TraversalConfiguration::reconnectRelay);

    /// One end of the session: its re-attachment, joined on the first
    /// socket, and a tunnel over that socket.
    struct JoinedEnd {
        std::shared_ptr<RelayReattachment> reattachment;
        std::shared_ptr<AdaptivePeerTunnel> tunnel;
    };

    /// `device`'s end of `allocation`; `configuration` is the tunnel's, with
    /// its relay recovery going through `reconnect` over the end's re-attachment.
    JoinedEnd joinedEnd(const RelayAllocation& allocation, const TestDevice& device, const TestDevice& peer,
                        TraversalConfiguration configuration,
                        std::function<RelayReconnect(std::shared_ptr<RelayReattachment>)> reconnect,
                        TraversalSession::PathObserver onPath) {
        JoinedEnd end;
        auto transport = RendezvousTransport::fromBaseURL(*URL::parse(service_.origin("http")), true);
        end.reattachment = std::make_shared<RelayReattachment>(allocation, device.signer(), transport);
        awaitOn(traversalExecutor(), end.reattachment->initial->join(allocation, device.signer(), false));
        configuration.reconnectRelay = reconnect(end.reattachment);
        end.tunnel = AdaptivePeerTunnel::create(end.reattachment->initial->stream(), allocation.sessionID,
                                                allocation.role, device.signer(), peer.device,
                                                std::move(configuration), std::move(onPath));
        return end;
    }

    /// Both ends' tunnels started at once, as two machines would; their streams, the host's first.
    static std::pair<OpaqueRelayStream, OpaqueRelayStream> startBoth(const JoinedEnd& host,
                                                                     const JoinedEnd& controller) {
        auto executor = traversalExecutor();
        auto hostStart = runtime::spawn(executor, startTunnel(host.tunnel));
        auto controllerStart = runtime::spawn(executor, startTunnel(controller.tunnel));
        OpaqueRelayStream hostStream = awaitOn(executor, hostStart.value());
        return {std::move(hostStream), awaitOn(executor, controllerStart.value())};
    }

    RelayAllocation controllerAllocation_;
    RelayAllocation hostAllocation_;
};

}  // namespace vantely::testing
