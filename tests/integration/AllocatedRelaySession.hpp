#pragma once

// A paired host and controller on the service stand-in with one relay
// session allocated between them: the controller's allocation from its
// connect request and the host's from the offer its lease received.

#include <gtest/gtest.h>

#include <string>

#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely::testing {

class AllocatedRelaySession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.answers());
        pairing_.pair();
        host_.registerLease();
        host_.heartbeat();
        auto connect = pairing_.claimant.sign(serviceRendezvousRequest(pairing_.route(), pairing_.claimant.device,
                                                                       RendezvousRequest::Connect{UUID::random()}));
        controllerAllocation_ =
            expectCase<RendezvousResponse::Allocation>(serviceRendezvous(client_, connect)).value;
        hostAllocation_ = host_.nextOffer();
    }

    /// The plain relay URL of the allocation's shard.
    URL relayURL(const RelayAllocation& allocation) const {
        return *URL::parse(service_.origin("ws") + "/v3/relay/" + std::to_string(allocation.relayShard));
    }

    LoopbackServiceStandIn service_;
    ServiceTestClient& client_ = service_.client();
    ServicePairing pairing_{client_};
    ServiceTestHost host_{client_, pairing_.owner, pairing_.route()};
    RelayAllocation controllerAllocation_;
    RelayAllocation hostAllocation_;
};

}  // namespace vantely::testing
