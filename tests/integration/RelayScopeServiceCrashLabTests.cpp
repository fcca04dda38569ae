// A host's relay scope over TLS to the service in the lab, and the service
// killed under it: its control connection ends without TLS's close_notify,
// and its reconnections are refused until the service is started again on
// its state. The host (host1, behind nat1) registers again and a controller
// behind another NAT then sends its bytes through the host's scope; the
// host's handler hashes what it receives: the bytes stay exact.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/integration/LabPeerProcess.hpp"
#include "tests/integration/RelayScopeLabSuite.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t crashedServiceBytes = 1 << 20;
constexpr std::uint16_t crashedServiceListenerPort = 50800;

/// Whether `peer` reported `availability` at least `count` times within
/// `limit`; not once it reported the scope unavailable.
bool awaitAvailability(const LabPeerProcess& peer, const std::string& availability, std::size_t count,
                       std::chrono::seconds limit) {
    const auto wanted = static_cast<std::ptrdiff_t>(count);
    std::ptrdiff_t seen = 0;
    std::ptrdiff_t unavailable = 0;
    eventually(
        [&] {
            auto reports = peer.all("availability");
            seen = std::ranges::count(reports, availability);
            unavailable = std::ranges::count(reports, "unavailable");
            return seen >= wanted || unavailable > 0;
        },
        limit);
    return seen >= wanted && unavailable == 0;
}

class RelayScopeServiceCrashLab : public RelayScopeLabSuite {
protected:
    /// Whether the service hands the controller the host's presence within 30 s, asked from host2.
    bool hostPresent() {
        bool present = false;
        inNamespace("host2", [&] {
            present = eventually([&] {
                auto resolve = pairing_.claimant.sign(serviceRendezvousRequest(
                    pairing_.route(), pairing_.claimant.device, RendezvousRequest::Resolve{}));
                try {
                    return std::holds_alternative<RendezvousResponse::Direct>(serviceRendezvous(client_, resolve));
                } catch (const PairingFailure&) {
                    return false;
                }
            });
        });
        return present;
    }
};

TEST_F(RelayScopeServiceCrashLab, TheHostRegistersAgainOnceTheKilledServiceIsBackAndCarriesTheNextSession) {
    pair();
    ASSERT_FALSE(HasFatalFailure());
    const std::string port = std::to_string(crashedServiceListenerPort);
    const std::string bytes = std::to_string(crashedServiceBytes);
    auto host = start("host1", {"host", "end=" + hostEnd(), "listen=" + port, "mapped=" + port, "bytes=" + bytes,
                                "direct=off"});
    ASSERT_TRUE(host->await("ready", 60s)) << host->output();

    crashService();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(awaitAvailability(*host, "connecting", 2, 30s)) << host->output();
    startService();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(awaitAvailability(*host, "standingBy", 2, 60s)) << host->output();
    ASSERT_TRUE(hostPresent()) << "the service never published the host's presence again";

    auto controller = start("host2", {"controller", "end=" + controllerEnd(), "bytes=" + bytes, "until=directTCP",
                                      "wait=1", "direct=off"});
    auto sent = controller->await("sent", 60s);
    auto received = host->await("received", 30s);
    ASSERT_TRUE(sent && received) << "host:\n" << host->output() << "controller:\n" << controller->output();
    EXPECT_EQ(*received, *sent + " " + bytes);
    EXPECT_FALSE(host->first("failed")) << host->output();
    EXPECT_EQ(controller->finish(), 0) << controller->output();
    EXPECT_EQ(host->finish(), 0) << host->output();
}

}  // namespace
}  // namespace vantely::testing
