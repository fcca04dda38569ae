#pragma once

// A paired host and controller on the service stand-in, the host holding a
// lease with one heartbeat sent: what a relay session between them needs.

#include <gtest/gtest.h>

#include <string>

#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely::testing {

class LeasedServiceHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.answers());
        pairing_.pair();
        host_.registerLease();
        host_.heartbeat();
    }

    /// The plain relay URL of the allocation's shard.
    URL relayURL(const RelayAllocation& allocation) const {
        return *URL::parse(service_.origin("ws") + "/v3/relay/" + std::to_string(allocation.relayShard));
    }

    LoopbackServiceStandIn service_;
    ServiceTestClient& client_ = service_.client();
    ServicePairing pairing_{client_};
    ServiceTestHost host_{client_, pairing_.owner, pairing_.route()};
};

}  // namespace vantely::testing
