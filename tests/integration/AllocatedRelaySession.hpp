#pragma once

// A paired host and controller on the service stand-in with one relay
// session allocated between them: the controller's allocation from its
// connect request and the host's from the offer its lease received.

#include <gtest/gtest.h>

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

    RelayAllocation controllerAllocation_;
    RelayAllocation hostAllocation_;
};

}  // namespace vantely::testing
