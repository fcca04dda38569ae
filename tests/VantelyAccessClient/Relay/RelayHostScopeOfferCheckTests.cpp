// The host's first look at a relay offer, before any signature or network
// work: one valid offer and, per row, one thing about it changed.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "VantelyAccessClient/Relay/RelayHostOfferCheck.hpp"
#include "tests/VantelyAccessClient/Relay/HostControlConnectionTesting.hpp"

namespace vantely {
namespace {

using namespace testing;

constexpr std::int64_t offerNow = 1'800'000'000;

/// A paired route whose service shard is `shardIndex`.
AccessRoute routeOfShard(int shardIndex) {
    // The shard index comes from the route's random identifiers, so routes are drawn until one
    // lands on the wanted shard. An index that no route can have would loop forever.
    for (;;) {
        AccessRoute route{AccessRoute::Paired{UUID::random(), UUID::random()}};
        if (route.shardIndex() == shardIndex) return route;
    }
}

struct OfferCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    std::string name;
    // Gets the host's own route and lease as well, so a row can shift what the host expects
    // instead of what the offer says.
    std::function<void(RelayAllocation&, AccessRoute& route, UUID& leaseID)> change;
    // What failureOf reports: "nothing" when the check accepts the offer, otherwise the error's
    // name.
    std::string expected;
};

class OfferCheck : public ::testing::TestWithParam<OfferCase> {};

// Builds an offer that passes, lets the row change it, then compares the outcome. Rows that edit
// the request keep the signature made for the old payload, so they isolate their rule only while
// the check leaves signatures alone.
TEST_P(OfferCheck, RefusesEachBrokenRuleAsAnInvalidProof) {
    AccessRoute route = routeOfShard(3);
    UUID leaseID = UUID::random();
    TestDevice controller = TestDevice::make("Travel iPad", PairingDevice::Kind::iPad);
    RelayAllocation offer;
    offer.sessionID = UUID::random();
    offer.request = controller.sign(RendezvousRequest{route, controller.device,
                                                      RendezvousRequest::Connect{offer.sessionID}, offerNow,
                                                      UUID::random(), std::nullopt, std::nullopt});
    offer.presence.leaseID = leaseID;
    offer.role = RelayRole::host;
    offer.ticket = Bytes(RelayAllocation::ticketSize, 0x5a);
    offer.expiresAt = offerNow + 60;
    // Relay shard 13 goes with service shard 3: the rows accept 13 and 15 for that shard, and
    // refuse 13 once the route is on shard 2.
    offer.relayShard = 13;
    GetParam().change(offer, route, leaseID);

    // The clock is pinned to offerNow, so the expiry rows hit exact edges: 1 and 60 seconds ahead
    // pass, 0 and 61 do not.
    EXPECT_EQ(failureOf([&] { checkRelayOffer(offer, route, leaseID, [] { return offerNow; }); }),
              GetParam().expected);
}

// The unchanged offer has to pass, or the refusals in the other rows would prove nothing about
// their own change.
void keep(RelayAllocation&, AccessRoute&, UUID&) {}

INSTANTIATE_TEST_SUITE_P(
    Offers, OfferCheck,
    ::testing::Values(
        OfferCase{"EndingExactlySixtySecondsAhead", keep, "nothing"},
        OfferCase{"EndingSixtyOneSecondsAhead", [](auto& offer, auto&, auto&) { offer.expiresAt = offerNow + 61; },
                  "PairingError.invalidProof"},
        OfferCase{"EndingNow", [](auto& offer, auto&, auto&) { offer.expiresAt = offerNow; },
                  "PairingError.invalidProof"},
        OfferCase{"EndingOneSecondAhead", [](auto& offer, auto&, auto&) { offer.expiresAt = offerNow + 1; },
                  "nothing"},
        OfferCase{"RelayShardFifteen", [](auto& offer, auto&, auto&) { offer.relayShard = 15; }, "nothing"},
        OfferCase{"RelayShardSixteen", [](auto& offer, auto&, auto&) { offer.relayShard = 16; },
                  "PairingError.invalidProof"},
        OfferCase{"RelayShardMinusOne", [](auto& offer, auto&, auto&) { offer.relayShard = -1; },
                  "PairingError.invalidProof"},
        OfferCase{"RelayShardOfAnotherServiceShard",
                  [](auto& offer, auto& route, auto&) {
                      // The host's route and the request's move together, so they still match and
                      // what is left to refuse is relay shard 13 under service shard 2.
                      route = routeOfShard(2);
                      offer.request.payload.route = route;
                  },
                  "PairingError.invalidProof"},
        OfferCase{"TicketOf31Bytes", [](auto& offer, auto&, auto&) { offer.ticket.resize(31); },
                  "PairingError.invalidProof"},
        OfferCase{"TicketOf33Bytes", [](auto& offer, auto&, auto&) { offer.ticket.resize(33); },
                  "PairingError.invalidProof"},
        OfferCase{"ForTheControllerRole", [](auto& offer, auto&, auto&) { offer.role = RelayRole::controller; },
                  "PairingError.invalidProof"},
        OfferCase{"ForAnOlderLease", [](auto&, auto&, auto& leaseID) { leaseID = UUID::random(); },
                  "PairingError.invalidProof"},
        OfferCase{"RequestForAnotherRoute",
                  [](auto& offer, auto&, auto&) {
                      // The host still expects its paired route, so the request no longer matches
                      // it.
                      offer.request.payload.route = AccessRoute{AccessRoute::Temporary{UUID::random(), UUID::random()}};
                  },
                  "PairingError.invalidProof"},
        OfferCase{"RequestResolving",
                  [](auto& offer, auto&, auto&) { offer.request.payload.operation = RendezvousRequest::Resolve{}; },
                  "PairingError.invalidProof"},
        OfferCase{"RequestConnectingAnotherSession",
                  [](auto& offer, auto&, auto&) {
                      // offer.sessionID keeps its old value, so the offer and its request now name
                      // different sessions.
                      offer.request.payload.operation = RendezvousRequest::Connect{UUID::random()};
                  },
                  "PairingError.invalidProof"}),
    [](const ::testing::TestParamInfo<OfferCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vantely
