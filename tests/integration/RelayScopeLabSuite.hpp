#pragma once

// A lab with the service running and two devices paired through it, for
// tests whose ends are relay_scope_peer processes: the owner's device acts as
// the host, the claimant's as the controller.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "tests/integration/LabPeerProcess.hpp"
#include "tests/integration/RelayScopeLabEnd.hpp"
#include "tests/integration/ServiceLabSuite.hpp"

namespace vantely::testing {

class RelayScopeLabSuite : public ServiceLabSuite {
protected:
    static void SetUpTestSuite() {
        // A peer that died must fail a write, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        ServiceLabSuite::SetUpTestSuite();
    }

    /// Pairs the two devices once the service answers in host1.
    void pair() {
        inNamespace("host1", [&] {
            awaitService();
            pairing_.pair();
        });
    }

    /// Writes the file of one end: `device` on the paired route, `peer` at the other end.
    std::string writeEnd(const std::string& name, const TestDevice& device, const TestDevice& peer) {
        RelayScopeLabEnd end{pairing_.route(), device.device, device.key.rawRepresentation(), peer.device};
        directory_.write(name, coding::canonicalJSON(end));
        return directory_.file(name);
    }
    std::string hostEnd() { return writeEnd("host.json", pairing_.owner, pairing_.claimant); }
    std::string controllerEnd() { return writeEnd("controller.json", pairing_.claimant, pairing_.owner); }

    std::unique_ptr<LabPeerProcess> start(const std::string& role, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), VANTELY_RELAY_SCOPE_PEER);
        return std::make_unique<LabPeerProcess>(prefix_, role, arguments);
    }

    ServicePairing pairing_{client_};
};

}  // namespace vantely::testing
