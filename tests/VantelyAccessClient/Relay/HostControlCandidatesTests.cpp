#include <gtest/gtest.h>

#include <map>

#include "VantelyAccessClient/Relay/HostControlCandidates.hpp"
#include "tests/VantelyAccessClient/Routes/DirectRouteTesting.hpp"

namespace vantely {
namespace {

using namespace testing;
using Candidates = std::vector<DirectRouteCandidate>;
using Plans = std::vector<DirectSourcePlan>;

/// The owner's candidates by the observed address they are asked for.
HostCandidateSource offering(std::map<std::optional<std::string>, Candidates> byObserved) {
    return [byObserved = std::move(byObserved)](std::optional<std::string> observed) {
        auto found = byObserved.find(observed);
        return found == byObserved.end() ? Candidates{} : found->second;
    };
}

struct Advertising {
    SigningHost host;
    HostCandidateInputs inputs;

    Advertising() {
        RendezvousRequest open{host.route, host.device.device, RendezvousRequest::Open{host.leaseID},
                               host.now,   UUID::random(),     std::nullopt,
                               std::nullopt};
        inputs.request = host.device.sign(std::move(open));
        inputs.leaseID = host.leaseID;
        inputs.now = host.now;
    }

    Candidates current() const { return currentHostCandidates(inputs); }
};

TEST(HostControlCandidates, ObservedAddressFirstThenTheOwnersOthersInTheirOrder) {
    Advertising advertising;
    advertising.inputs.observed = publicIPv4A;
    advertising.inputs.candidates = offering({{publicIPv4A,
                                               {{publicIPv4B, 50000},
                                                {publicIPv4A, 49153},
                                                {publicIPv4C, 50001},
                                                {publicIPv4A, 49152}}}});
    EXPECT_EQ(advertising.current(), (Candidates{{publicIPv4A, 49152},
                                                 {publicIPv4A, 49153},
                                                 {publicIPv4B, 50000},
                                                 {publicIPv4C, 50001}}));
}

TEST(HostControlCandidates, WithoutAnObservedAddressNothingIsConfirmed) {
    Advertising advertising;
    advertising.inputs.candidates = offering({{std::nullopt, {{publicIPv4B, 50001}, {publicIPv4B, 50000}}}});
    EXPECT_EQ(advertising.current(), (Candidates{{publicIPv4B, 50001}, {publicIPv4B, 50000}}));
}

TEST(HostControlCandidates, IPv6OnlyWhenTheServiceTakesIt) {
    const Candidates offered = {{publicIPv6, 50000}, {publicIPv4A, 49152}, {"2606:4700::1001", 50001}};
    struct Case {
        const char* label;
        bool ipv6;
        Candidates expected;
    };
    const Case cases[] = {
        {"IPv6 refused", false, {{publicIPv4A, 49152}}},
        // The observed IPv6 address confirms its candidate; the others follow in the owner's order.
        {"IPv6 taken", true, offered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Advertising advertising;
        advertising.inputs.observed = "2606:4700:0::1111";
        advertising.inputs.candidates = offering({{"2606:4700:0::1111", offered}});
        advertising.inputs.ipv6 = c.ipv6;
        EXPECT_EQ(advertising.current(), c.expected);
    }
}

TEST(HostControlCandidates, AtMostEightOfMoreEligible) {
    Advertising advertising;
    advertising.inputs.observed = publicIPv4A;
    Candidates offered;
    for (std::uint16_t port = 49152; port < 49152 + 6; ++port) offered.push_back({publicIPv4A, port});
    for (std::uint16_t port = 50000; port < 50000 + 6; ++port) offered.push_back({publicIPv4B, port});
    advertising.inputs.candidates = offering({{publicIPv4A, offered}});
    auto current = advertising.current();
    ASSERT_EQ(current.size(), 8u);
    // The six confirmed ones lead; two of the owner's others fill the rest.
    EXPECT_EQ(Candidates(current.begin(), current.begin() + 6), Candidates(offered.begin(), offered.begin() + 6));
    EXPECT_EQ(Candidates(current.begin() + 6, current.end()), Candidates(offered.begin() + 6, offered.begin() + 8));
}

TEST(HostControlCandidates, ASourceObservationConfirmsOnlyWhatItVouchesFor) {
    Advertising advertising;
    const SigningHost& host = advertising.host;
    const auto stranger = TestDevice::make("Stranger");
    SigningHost otherLease = host;
    otherLease.leaseID = UUID::random();
    // The owner's candidates at the observed source: the observation reports 49152 and 49153, not 49154.
    const Candidates atSource = {{publicIPv4C, 49154}, {publicIPv4C, 49153}, {publicIPv4C, 49152}};
    const Candidates owners = {{publicIPv4B, 50000}};
    advertising.inputs.candidates = offering({{std::nullopt, owners}, {publicIPv4C, atSource}});
    struct Case {
        const char* label;
        DirectSourceObservation observation;
        Candidates expected;
    };
    const Case cases[] = {
        {"valid",
         host.observation(publicIPv4C, {49152, 49153}),
         {{publicIPv4C, 49152}, {publicIPv4C, 49153}, {publicIPv4B, 50000}}},
        {"expired", host.observation(publicIPv4C, {49152, 49153}, host.now - 1), owners},
        {"another lease", otherLease.observation(publicIPv4C, {49152, 49153}), owners},
        {"signed by another key", host.observation(publicIPv4C, {49152, 49153}, std::nullopt, &stranger), owners},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        advertising.inputs.observations = {c.observation};
        EXPECT_EQ(advertising.current(), c.expected);
    }
}

TEST(HostControlPendingSourcePlans, DropsSourcesWhosePublicAddressIsKnown) {
    const DirectSourcePlan lanIPv4{"192.168.1.10", {49152}}, otherIPv4{"10.0.0.5", {49152}},
        ipv6{publicIPv6, {50000}};
    struct Case {
        const char* label;
        Plans plans;
        std::optional<std::string> observed;
        Plans expected;
    };
    const Case cases[] = {
        {"nothing observed keeps every plan", {lanIPv4, ipv6}, std::nullopt, {lanIPv4, ipv6}},
        {"one IPv4 plan and an IPv4 observation", {lanIPv4, ipv6}, publicIPv4A, {ipv6}},
        {"two IPv4 plans stay unknown", {lanIPv4, otherIPv4, ipv6}, publicIPv4A, {lanIPv4, otherIPv4, ipv6}},
        {"one IPv4 plan and an IPv6 observation", {lanIPv4, ipv6}, "2a00:1450::1", {lanIPv4, ipv6}},
        {"the observed address in another spelling", {lanIPv4, ipv6}, "2606:4700:0:0:0:0:0:1111", {lanIPv4}},
        {"an IPv4 source that is the observed address", {{publicIPv4A, {49152}}, otherIPv4}, publicIPv4A,
         {otherIPv4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pendingSourcePlans(c.plans, c.observed), c.expected);
    }
}

}  // namespace
}  // namespace vantely
