// The capability probe against a router's port played on the loopback
// interface, its timeout on the virtual clock.

#include <gtest/gtest.h>

#include <thread>

#include "PCPCore/EventDescriptions.hpp"
#include "PCPProvider/PCPCapabilityProbe.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/PCPProvider/ScriptedRouter.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/OpenDescriptors.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
namespace asio = runtime::asio;

// Router and client share the loopback address, so the scripted router can play the gateway.
Router loopbackIPv4Router() {
    return Router{testing::loopbackIPv4, NetworkInterface{"lo", 1, InterfaceKind::loopback}, testing::loopbackIPv4};
}

class PCPCapabilityProbeTest : public ::testing::Test {
protected:
    // The 2 s timeout runs on the virtual clock, so it passes only when a test advances that
    // clock.
    runtime::Task<RouterCapability> startProbe(std::uint16_t port) {
        return runtime::spawn(peer_.executor(),
                              probeRouterPinnedTo({peer_.executor(), clock_.clock()}, loopbackIPv4Router(),
                                                  std::nullopt, std::nullopt, 2s, port));
    }
    /// Waits until `count` sleep: the probe starts with four (the two
    /// timeouts and the two first retransmissions), an attempt that has
    /// answered leaves two.
    void awaitSleepers(std::size_t count) {
        while (clock_.sleeperCount() != count) std::this_thread::yield();
    }
    // Rethrows what ended the probe, which is how the cancellation test sees TaskCancelled.
    RouterCapability finish(const runtime::Task<RouterCapability>& probe) {
        return testing::awaitOn(peer_.executor(), probe.value());
    }

    testing::ScriptedRouter router_;
    runtime::VirtualClock clock_;
    // Declared last and so destroyed first, before the clock and the router that work on its
    // executor may still use.
    testing::PeerThread peer_;
};

TEST_F(PCPCapabilityProbeTest, ASilentRouterGivesNoAnswerForBothAfterTheTimeout) {
    // The fixture's own router socket is already open here, so it is in both counts.
    const std::size_t socketsBefore = testing::openSocketCount();
    auto probe = startProbe(router_.port());
    // Time may move only once both timeouts are waiting. Advancing earlier would miss them, and
    // the probe would then wait for a time that never comes.
    awaitSleepers(4);
    clock_.advance(2s);
    auto capability = finish(probe);
    EXPECT_EQ(capability.pcp, ProbeAnswer{ProbeAnswer::NoAnswer{}}) << capability.pcp;
    ASSERT_TRUE(capability.natPMP);
    EXPECT_EQ(*capability.natPMP, ProbeAnswer{ProbeAnswer::NoAnswer{}}) << *capability.natPMP;
    EXPECT_EQ(testing::openSocketCount(), socketsBefore);
}

TEST_F(PCPCapabilityProbeTest, ANATPMPRouterAnswersWithItsExternalAddressWhileThePCPAttemptWaits) {
    auto probe = startProbe(router_.port());
    // The two attempts run side by side and their requests may arrive in either order, so up to
    // two are taken until the NAT-PMP one turns up.
    bool answered = false;
    // The PCP ANNOUNCE goes unanswered; the NAT-PMP query is answered.
    for (int requests = 0; requests < 2 && !answered; ++requests) {
        auto request = router_.receive();
        ASSERT_TRUE(request);
        if (*request == Bytes{0, 0}) {
            router_.reply(testing::natPMPAnswer(0, 0, 10, {192, 0, 1, 2}));
            answered = true;
        }
    }
    ASSERT_TRUE(answered);
    // The NAT-PMP attempt has taken its answer and stopped sleeping; what remains is the PCP
    // attempt's timeout and retransmission, which the advance then runs out.
    awaitSleepers(2);
    clock_.advance(2s);
    auto capability = finish(probe);
    EXPECT_EQ(capability.pcp, ProbeAnswer{ProbeAnswer::NoAnswer{}}) << capability.pcp;
    ASSERT_TRUE(capability.natPMP);
    EXPECT_EQ(*capability.natPMP,
              (ProbeAnswer{ProbeAnswer::Answered{WireProtocol::natPMP(), InternetAddress{192, 0, 1, 2}}}))
        << *capability.natPMP;
}

TEST_F(PCPCapabilityProbeTest, CancellingAProbeEndsItPromptlyWithNoSocketLeft) {
    const std::size_t socketsBefore = testing::openSocketCount();
    auto probe = startProbe(router_.port());
    // Both attempts are under way at this point, so the cancellation has open sockets to close.
    // The clock is never advanced, so the end cannot come from a timeout.
    awaitSleepers(4);
    probe.cancel();
    EXPECT_THROW(finish(probe), runtime::TaskCancelled);
    EXPECT_EQ(testing::openSocketCount(), socketsBefore);
}

TEST_F(PCPCapabilityProbeTest, AForeignInterfaceFailsBothAnswersWithoutTraffic) {
    // The index matches the router's interface but the name does not, and that alone is a
    // mismatch.
    auto capability = testing::awaitOn(
        peer_.executor(), probeRouter({peer_.executor(), clock_.clock()}, loopbackIPv4Router(), std::nullopt,
                                      NWInterface{"eth0", 1}, 2s));
    const ProbeAnswer mismatch{ProbeAnswer::Failed{PCPClientError::of(PCPClientErrorCase::interfaceMismatch)}};
    EXPECT_EQ(capability.pcp, mismatch);
    EXPECT_EQ(capability.natPMP, mismatch);
    // No timeout or retransmission was ever set, so neither attempt began.
    EXPECT_EQ(clock_.sleeperCount(), 0u);
}

}  // namespace
}  // namespace vantely
