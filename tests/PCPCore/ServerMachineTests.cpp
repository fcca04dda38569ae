/*
 * Drives a ServerMachine by hand: the tests pass in the times, a seeded random source and
 * ready-made answers, so no socket or real clock takes part. Each input returns what to send and
 * which change to report, and the tests compare these with the expected values along with the
 * machine's state and next deadline. Two shared helpers bring a machine to where a test begins:
 * runSilent ticks it from deadline to deadline until it gives up, and machineIn leads it through
 * refusals and answers into a chosen protocol. Starting comes first in both, and the later steps
 * build on the epoch and time given there.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PCPCore/ServerMachine.hpp"

#include "tests/PCPCore/PCPTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::natPMP;
using testing::pcpV1;
using testing::pcpV2;
using testing::clientIPv4;
using testing::configuration;
using testing::externalIPv4;
using testing::SeededRandom;

// NAT-PMP serves IPv4 only, so this client leaves the machine nothing but PCP to try.
const auto clientIPv6 = *InternetAddress::parse("2001:db8::23");

// The request expected as a probe in the given protocol. NAT-PMP has no PCP version, so it falls
// through to the external-address request, where the client address plays no part.
Outgoing probe(WireProtocol wire, InternetAddress client = clientIPv4) {
    if (auto version = wire.pcpVersion()) return {{PCPAnnounceRequest{*version, client}}, Outgoing::Probe{}};
    return {{NATPMPRequest{NATPMPRequest::ExternalAddress{}}}, Outgoing::Probe{}};
}

// The same request as probe(natPMP) under a different purpose, so a comparison tells a ready
// machine's address query from a probe.
const Outgoing addressQuery{{NATPMPRequest{NATPMPRequest::ExternalAddress{}}}, Outgoing::ExternalAddressQuery{}};

struct Transmission {
    // An offset from at(0s), not a point in time, so it can be compared with a schedule directly.
    std::chrono::nanoseconds at;
    Outgoing outgoing;
};

/// Starts the machine and lets every probe go unanswered, ticking at each
/// deadline: what was sent when, and the changes reported.
struct Silence {
    std::vector<Transmission> sent;
    std::vector<ServerChange> changes;
};

// Ends only when the machine has no deadline left, so it suits machines that give up at some
// point. Each tick comes exactly at the deadline, which makes the recorded offsets the machine's
// own schedule.
Silence runSilent(ServerMachine& machine, SeededRandom& random) {
    Silence silence;
    auto started = machine.start(at(0s), random);
    if (started.outgoing) silence.sent.push_back({0s, *started.outgoing});
    if (started.change) silence.changes.push_back(*started.change);
    while (auto deadline = machine.nextDeadline()) {
        auto steps = machine.tick(*deadline, random);
        for (auto& outgoing : steps.outgoing) silence.sent.push_back({*deadline - at(0s), outgoing});
        silence.changes.insert(silence.changes.end(), steps.changes.begin(), steps.changes.end());
    }
    return silence;
}

TEST(ServerMachine, FallsBackThroughItsProtocolsOnTheirSchedules) {
    // Waits start at 0.25 s and double: 0.25, then 0.25 + 0.5 = 0.75, then 0.75 + 1 = 1.75, up to
    // the ninth request at 63.75.
    const std::vector<double> natPMPOffsets{0, 0.25, 0.75, 1.75, 3.75, 7.75, 15.75, 31.75, 63.75};
    const struct {
        const char* label;
        WireProtocol first;
        bool allowsNATPMP;
        InternetAddress client;
        int pcpProbes;
        int natPMPProbes;
        // Unresponsive names the last protocol tried; Unusable is for rows where no protocol could
        // be tried, so nothing is sent.
        ServerState end;
    } cases[] = {
        {"PCP, then NAT-PMP for an IPv4 client", pcpV2, true, clientIPv4, 4, 9, {ServerState::Unresponsive{natPMP}}},
        {"PCP only for an IPv6 client", pcpV2, true, clientIPv6, 4, 0, {ServerState::Unresponsive{pcpV2}}},
        {"PCP only when NAT-PMP is not allowed", pcpV2, false, clientIPv4, 4, 0, {ServerState::Unresponsive{pcpV2}}},
        {"NAT-PMP first", natPMP, true, clientIPv4, 0, 9, {ServerState::Unresponsive{natPMP}}},
        {"NAT-PMP first for an IPv6 client", natPMP, true, clientIPv6, 0, 0,
         {ServerState::Unusable{ServerUnusableReason::noCommonProtocol}}},
        {"NAT-PMP first when not allowed", natPMP, false, clientIPv4, 0, 0,
         {ServerState::Unusable{ServerUnusableReason::noCommonProtocol}}},
    };
    for (const auto& c : cases) {
        SeededRandom random;
        ServerMachine machine(configuration(c.first, c.allowsNATPMP), c.client);
        auto silence = runSilent(machine, random);
        EXPECT_EQ(machine.state(), c.end) << c.label;
        // Must stop the test on a mismatch, because the loops below index into the sent requests
        // by these counts.
        ASSERT_EQ(silence.sent.size(), static_cast<std::size_t>(c.pcpProbes + c.natPMPProbes)) << c.label;
        // Falling back from PCP to NAT-PMP is not reported; only the final outcome is.
        ASSERT_EQ(silence.changes.size(), 1u) << c.label;
        // The change is derived from the end state. Unlike the state, the Unresponsive change
        // carries no protocol.
        auto reported = std::holds_alternative<ServerState::Unusable>(c.end.value)
                            ? ServerChange{ServerChange::Unusable{ServerUnusableReason::noCommonProtocol}}
                            : ServerChange{ServerChange::Unresponsive{}};
        EXPECT_EQ(silence.changes.front(), reported) << c.label;
        // PCP: 3, 6, 12 and 24 s apart, each within 10 %.
        double nominal = 0;
        for (int i = 0; i < c.pcpProbes; ++i) {
            EXPECT_EQ(silence.sent[i].outgoing, probe(pcpV2, c.client)) << c.label;
            double seconds = std::chrono::duration<double>(silence.sent[i].at).count();
            // If every wait is within 10 % of its nominal length, so is their sum. The third probe
            // is nominally due at 3 + 6 = 9 s and may come from 8.1 to 9.9 s; the first has no
            // leeway and must go at 0.
            EXPECT_GE(seconds, nominal * 0.9) << c.label << " probe " << i;
            EXPECT_LE(seconds, nominal * 1.1) << c.label << " probe " << i;
            // Adds 3, 6, 12 and 24 in turn. The last sum is not used, since the 24 s are the wait
            // after the fourth probe.
            nominal += 3 << i;
        }
        // NAT-PMP: exactly 0.25 s doubling, from the moment PCP gave up.
        auto natPMPStart = c.natPMPProbes > 0 ? silence.sent[c.pcpProbes].at : 0s;
        for (int i = 0; i < c.natPMPProbes; ++i) {
            const auto& sent = silence.sent[c.pcpProbes + i];
            EXPECT_EQ(sent.outgoing, probe(natPMP)) << c.label;
            // Exact equality holds because the offsets are multiples of a quarter second, which a
            // double represents without rounding.
            EXPECT_EQ(sent.at - natPMPStart, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::duration<double>(natPMPOffsets[i])))
                << c.label << " probe " << i;
        }
        EXPECT_FALSE(machine.nextDeadline()) << c.label;
    }
}

// A second start must neither send another probe nor report a change.
TEST(ServerMachine, StartsOnceAndProbesWithinTheFirstWait) {
    SeededRandom random;
    ServerMachine machine(configuration(), clientIPv4);
    EXPECT_FALSE(machine.nextDeadline());
    auto started = machine.start(at(0s), random);
    EXPECT_EQ(started.outgoing, probe(pcpV2));
    EXPECT_FALSE(started.change);
    EXPECT_EQ(machine.probeAttempt(), 1);
    ASSERT_TRUE(machine.probeDueAt());
    // The first wait is 3 s give or take 10 %, hence 2.7 to 3.3 s.
    EXPECT_GE(*machine.probeDueAt(), at(2700ms));
    EXPECT_LE(*machine.probeDueAt(), at(3300ms));
    auto again = machine.start(at(1s), random);
    EXPECT_FALSE(again.outgoing || again.change);
}

/// A machine of the client pool's configuration brought to a state by answers.
ServerMachine machineIn(WireProtocol state, bool ready, SeededRandom& random, InternetAddress client = clientIPv4) {
    ServerMachine machine(configuration(), client);
    machine.start(at(0s), random);
    // A refusal that names version 1 moves the version 2 probe on to version 1.
    if (state == pcpV1) machine.versionRefused(1, at(0s), random);
    // An empty version stands for the refusal of a server that speaks only NAT-PMP and so names no
    // PCP version.
    if (state == natPMP) machine.versionRefused(std::nullopt, at(0s), random);
    if (!ready) return machine;
    // Readiness comes with epoch 100 at 1 s. Later tests count on that pair: epoch 110 at 11 s
    // continues it, a much lower epoch means a restart.
    if (auto version = state.pcpVersion())
        machine.receiveAnnounce(std::get<PCPResponse>(testing::announceAnswer(*version, 100).value), at(1s));
    else
        machine.receiveExternalAddress({}, 100, externalIPv4, at(1s));
    return machine;
}

// Refusals move a probing machine to a protocol it can share with the server, or to Unusable when
// none is left. A refusal naming version 0 or the version being probed changes nothing. Once
// ready, only the version 2 machine told of version 1 starts over, and only that row reports
// Renegotiating.
TEST(ServerMachine, FollowsVersionRefusals) {
    using Unusable = ServerChange::Unusable;
    const auto noCommonProtocol = ServerUnusableReason::noCommonProtocol;
    const struct {
        const char* label;
        WireProtocol in;
        bool ready;
        InternetAddress client;
        // Empty for a NAT-PMP refusal, which names no PCP version.
        std::optional<std::uint8_t> serverVersion;
        ServerState next;
        std::optional<Outgoing> sent;
        std::optional<ServerChange> change;
    } cases[] = {
        {"probing v2, server speaks v1", pcpV2, false, clientIPv4, 1, {ServerState::Probing{pcpV1}}, probe(pcpV1), {}},
        {"probing v2, server speaks v3", pcpV2, false, clientIPv4, 3, {ServerState::Probing{natPMP}}, probe(natPMP),
         {}},
        {"probing v2, server speaks v3, IPv6 client", pcpV2, false, clientIPv6, 3,
         {ServerState::Unusable{noCommonProtocol}}, {}, ServerChange{Unusable{noCommonProtocol}}},
        {"probing v2, server names v2", pcpV2, false, clientIPv4, 2, {ServerState::Probing{pcpV2}}, {}, {}},
        {"probing v2, server names v0", pcpV2, false, clientIPv4, 0, {ServerState::Probing{pcpV2}}, {}, {}},
        {"probing v2, NAT-PMP-only server", pcpV2, false, clientIPv4, {}, {ServerState::Probing{natPMP}}, probe(natPMP),
         {}},
        {"probing v1, server speaks v2", pcpV1, false, clientIPv4, 2, {ServerState::Probing{natPMP}}, probe(natPMP),
         {}},
        {"ready v2, server speaks v1", pcpV2, true, clientIPv4, 1, {ServerState::Probing{pcpV1}}, probe(pcpV1),
         ServerChange{ServerChange::Renegotiating{}}},
        {"ready v2, NAT-PMP refusal", pcpV2, true, clientIPv4, {}, {ServerState::Ready{pcpV2}}, {}, {}},
        {"ready v1, server speaks v1", pcpV1, true, clientIPv4, 1, {ServerState::Ready{pcpV1}}, {}, {}},
        {"ready v1, server speaks v2", pcpV1, true, clientIPv4, 2, {ServerState::Ready{pcpV1}}, {}, {}},
        {"probing NAT-PMP after v2, server speaks v2", natPMP, false, clientIPv4, 2, {ServerState::Probing{pcpV2}},
         probe(pcpV2), {}},
        {"probing NAT-PMP after v2, server speaks v1", natPMP, false, clientIPv4, 1, {ServerState::Probing{pcpV1}},
         probe(pcpV1), {}},
        {"probing NAT-PMP after v2, server speaks v3", natPMP, false, clientIPv4, 3,
         {ServerState::Unusable{noCommonProtocol}}, {}, ServerChange{Unusable{noCommonProtocol}}},
        {"probing NAT-PMP, NAT-PMP refusal", natPMP, false, clientIPv4, {}, {ServerState::Probing{natPMP}}, {}, {}},
        {"ready NAT-PMP", natPMP, true, clientIPv4, 1, {ServerState::Ready{natPMP}}, {}, {}},
    };
    for (const auto& c : cases) {
        SeededRandom random;
        auto machine = machineIn(c.in, c.ready, random, c.client);
        auto step = machine.versionRefused(c.serverVersion, at(2s), random);
        EXPECT_EQ(machine.state(), c.next) << c.label;
        EXPECT_EQ(step.outgoing, c.sent) << c.label;
        EXPECT_EQ(step.change, c.change) << c.label;
        // A move to another protocol starts its count of attempts afresh.
        if (c.sent) {
            EXPECT_EQ(machine.probeAttempt(), 1) << c.label;
        }
    }
}

TEST(ServerMachine, TakesAnnounceAnswersOnlyOfTheVersionProbed) {
    SeededRandom random;
    ServerMachine machine(configuration(), clientIPv4);
    machine.start(at(0s), random);
    auto answer = [](PCPVersion version, std::uint32_t epoch, PCPResultCode result = PCPResultCode::success) {
        return std::get<PCPResponse>(testing::announceAnswer(version, epoch, result).value);
    };
    // Version 2 is being probed, so a version 1 answer is ignored and the state stays as it was.
    EXPECT_FALSE(machine.receiveAnnounce(answer(PCPVersion::v1, 5), at(1s)));
    EXPECT_EQ(machine.state(), ServerState{ServerState::Probing{pcpV2}});
    // Silence until NAT-PMP gave up too: a late version 2 answer still counts.
    runSilent(machine, random);
    EXPECT_EQ(machine.state(), ServerState{ServerState::Unresponsive{natPMP}});
    // Giving up does not close the door: the answer makes the machine ready in version 2, although
    // NAT-PMP was the last protocol tried.
    EXPECT_EQ(machine.receiveAnnounce(answer(PCPVersion::v2, 5), at(300s)),
              ServerChange{ServerChange::BecameReady{pcpV2}});
    EXPECT_EQ(machine.state(), ServerState{ServerState::Ready{pcpV2}});
    EXPECT_FALSE(machine.nextDeadline());

    ServerMachine mismatched(configuration(), clientIPv4);
    mismatched.start(at(0s), random);
    // The answer has the right version but an error result, which makes the server unusable
    // instead of ready.
    EXPECT_EQ(mismatched.receiveAnnounce(answer(PCPVersion::v2, 5, PCPResultCode::addressMismatch), at(1s)),
              ServerChange{ServerChange::Unusable{ServerUnusableReason::addressMismatch}});
    EXPECT_FALSE(mismatched.nextDeadline());
    // Unusable is final for reprobe, unlike Unresponsive, which it leads back to probing.
    auto reprobed = mismatched.reprobe(at(2s), random);
    EXPECT_FALSE(reprobed.outgoing || reprobed.change);
}

TEST(ServerMachine, ANATPMPOnlyRouterIsProbedInNATPMPAtOnce) {
    SeededRandom random;
    ServerMachine machine(configuration(), clientIPv4);
    machine.start(at(0s), random);
    // Decoded from raw bytes to show that such an answer arrives as unsupportedVersion. It holds
    // no PCP version, so the machine is told nullopt below.
    auto refusal = std::get<NATPMPResponse>(
        RouterResponse::decode(Bytes{0, 0, 0, 1, 0, 0, 0, 9}).value);
    EXPECT_EQ(refusal.result(), NATPMPResultCode::unsupportedVersion);
    auto step = machine.versionRefused(std::nullopt, at(100ms), random);
    EXPECT_EQ(step.outgoing, probe(natPMP));
    // The first NAT-PMP wait of 250 ms runs from the refusal at 100 ms, not from the start.
    EXPECT_EQ(machine.probeDueAt(), at(350ms));
    // Even an error result proves that the server speaks NAT-PMP, so the machine becomes ready,
    // but the address passed along with the error is not kept.
    auto changes = machine.receiveExternalAddress(NATPMPResultCode::notAuthorized, 7, externalIPv4, at(200ms));
    EXPECT_EQ(changes, (std::vector<ServerChange>{{ServerChange::BecameReady{natPMP}}}));
    EXPECT_EQ(machine.externalAddress(), std::nullopt);
}

TEST(ServerMachine, KeepsANATPMPServersAddressAndNoticesItsRestarts) {
    SeededRandom random;
    auto machine = machineIn(natPMP, true, random);
    EXPECT_EQ(machine.externalAddress(), externalIPv4);
    auto other = InternetAddress(203, 0, 113, 9);
    using Changes = std::vector<ServerChange>;
    // The epoch grew by 10 in 10 s, so there is no restart and only the new address is reported.
    EXPECT_EQ(machine.receiveExternalAddress({}, 110, other, at(11s)),
              (Changes{{ServerChange::ExternalAddressChanged{other}}}));
    EXPECT_EQ(machine.receiveExternalAddress({}, 120, other, at(21s)), Changes{});
    // A reboot, then another inside the 60-second cooldown.
    EXPECT_EQ(machine.receiveExternalAddress({}, 3, other, at(31s)), (Changes{{ServerChange::Restarted{}}}));
    // The epoch falls again 30 s after the reported restart, so that is kept quiet, while the
    // failed result still clears the known address.
    EXPECT_EQ(machine.receiveExternalAddress(NATPMPResultCode::networkFailure, 1, other, at(61s)),
              (Changes{{ServerChange::ExternalAddressChanged{std::nullopt}}}));
    // Now 69 s have passed since the reported restart, so the next one counts. It is listed before
    // the address change.
    EXPECT_EQ(machine.receiveExternalAddress({}, 0, other, at(100s)),
              (Changes{{ServerChange::Restarted{}}, {ServerChange::ExternalAddressChanged{other}}}));
}

TEST(ServerMachine, KeepsOneAddressQueryOutstanding) {
    SeededRandom random;
    auto machine = machineIn(natPMP, true, random);
    EXPECT_FALSE(machine.nextDeadline());
    EXPECT_EQ(machine.queryExternalAddress(at(2s), random), addressQuery);
    EXPECT_FALSE(machine.queryExternalAddress(at(2s), random));
    // 2 s plus the first wait of 250 ms.
    EXPECT_EQ(machine.nextDeadline(), at(2250ms));
    // Counts the query sent above; the ticks add eight repeats, nine requests in all as for a
    // NAT-PMP probe.
    int sent = 1;
    while (auto deadline = machine.nextDeadline())
        sent += static_cast<int>(machine.tick(*deadline, random).outgoing.size());
    EXPECT_EQ(sent, 9);
    // Once the unanswered query has been given up, a new one may go out.
    EXPECT_EQ(machine.queryExternalAddress(at(500s), random), addressQuery);

    auto pcp = machineIn(pcpV2, true, random);
    // A server that is ready in PCP is not asked for its address this way.
    EXPECT_FALSE(pcp.queryExternalAddress(at(2s), random));
}

TEST(ServerMachine, ReportsARestartOncePerCooldown) {
    SeededRandom random;
    auto machine = machineIn(pcpV2, true, random);
    auto answer = [](std::uint32_t epoch) {
        return std::get<PCPResponse>(testing::announceAnswer(PCPVersion::v2, epoch).value);
    };
    EXPECT_FALSE(machine.receiveAnnounce(answer(110), at(11s)));
    EXPECT_EQ(machine.receiveAnnounce(answer(2), at(12s)), ServerChange{ServerChange::Restarted{}});
    // 30 s after the restart reported at 12 s, inside the cooldown; the next call comes 90 s after
    // it.
    EXPECT_FALSE(machine.noteEpoch(0, at(42s)));
    EXPECT_TRUE(machine.noteEpoch(0, at(102s)));
}

TEST(ServerMachine, ReprobesAnUnresponsiveServer) {
    SeededRandom random;
    // Without NAT-PMP the silence ends in PCP, so the reprobe is seen to take up version 2 again.
    ServerMachine machine(configuration(pcpV2, false), clientIPv4);
    runSilent(machine, random);
    EXPECT_EQ(machine.state(), ServerState{ServerState::Unresponsive{pcpV2}});
    auto again = machine.reprobe(at(1000s), random);
    EXPECT_EQ(again.outgoing, probe(pcpV2));
    EXPECT_EQ(machine.state(), ServerState{ServerState::Probing{pcpV2}});
    // Already probing again, so a further reprobe sends nothing.
    EXPECT_FALSE(machine.reprobe(at(1001s), random).outgoing);
}

}  // namespace
}  // namespace vantely
