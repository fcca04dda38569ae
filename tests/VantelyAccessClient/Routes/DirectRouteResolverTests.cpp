/*
 * Checks how a controller decides which of a host's advertised direct candidates it may dial. An
 * offer reaches the resolver in one of three ways: directly through validate(), inside a relay
 * allocation, or as the answer to a signed request sent by resolve(). The resolver checks
 * signature, route, identity, times, heartbeat and source observations, then either returns the
 * proven candidates or throws. Both outcomes report one diagnostics value, which the tests compare
 * whole; a signer that fails before the request is sent reports none. A scripted service and a
 * fixed host time stand in for network and clock.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessClient/Routes/DirectRouteResolver.hpp"
#include "tests/VantelyAccessClient/Routes/DirectRouteTesting.hpp"
#include "tests/VantelyAccessClient/Routes/ScriptedRendezvous.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using namespace testing;
using Reason = DirectRouteDiscoveryDiagnostics::Reason;
using Candidates = std::vector<DirectRouteCandidate>;
using Result = RendezvousResponse::Result;

/// A controller that resolves one signing host, with every diagnostics value it observed.
struct Resolving {
    // Supplies the route, the identity, the signatures and the current time, so offers built from
    // it and the resolver below agree on what now means.
    SigningHost host;
    TestDevice controller = TestDevice::make("Controller's Mac");
    // A device with its own key that the resolver is not told about; offers and observations
    // signed by it serve as forgeries.
    TestDevice stranger = TestDevice::make("Stranger's Mac");
    UUID sessionID = UUID::random();
    std::vector<DirectRouteDiscoveryDiagnostics> observed;
    std::vector<SignedPairing<RendezvousRequest>> sent;
    /// What the scripted service answers; throws when it holds an error.
    std::function<Result()> answer;

    // The callbacks keep a pointer to this object, so it has to outlive the resolver and stay
    // where it is. Without an argument the controller's own signer is used.
    DirectRouteResolver resolver(std::optional<PairingSigner> signer = std::nullopt) {
        auto transport = scriptedRendezvous(
            [this](SignedPairing<RendezvousRequest> request) -> runtime::asio::awaitable<Result> {
                // Recorded before the answer is produced, so a request is kept even when the
                // answer throws.
                sent.push_back(std::move(request));
                // A test that calls resolve() has to set answer first if its request gets this
                // far, as calling an empty std::function throws std::bad_function_call. Tests that
                // only validate do not reach this line.
                co_return answer();
            });
        return DirectRouteResolver{transport,
                                   host.route,
                                   host.device.device,
                                   signer.value_or(controller.signer()),
                                   sessionID,
                                   [this] { return host.now; },
                                   [this](const DirectRouteDiscoveryDiagnostics& diagnostics) {
                                       observed.push_back(diagnostics);
                                   }};
    }

    /// The one diagnostics value of the last call.
    DirectRouteDiscoveryDiagnostics only() const {
        // This check does not stop the test, so an empty list is handled below; calling back() on
        // it would be undefined. With several values the last one is returned and the test still
        // fails. Clear observed before a second call on the same object.
        EXPECT_EQ(observed.size(), 1u);
        return observed.empty() ? DirectRouteDiscoveryDiagnostics{} : observed.back();
    }
};

// The other fields keep their defaults, so comparing with this value also checks that no counter
// or time was filled in.
DirectRouteDiscoveryDiagnostics reasonOnly(Reason reason) {
    DirectRouteDiscoveryDiagnostics diagnostics;
    diagnostics.reason = reason;
    return diagnostics;
}

/// The diagnostics of a refused check: timing counters, no source found yet.
DirectRouteDiscoveryDiagnostics refused(Reason reason, std::int64_t remaining, std::int64_t age,
                                        std::int64_t additional = 0, std::int64_t expired = 0) {
    // The advertised, eligible and mismatch counts stay at their defaults: a refused offer is
    // expected to report none of them, even if it carried candidates.
    auto diagnostics = reasonOnly(reason);
    diagnostics.presenceRemainingSeconds = remaining;
    diagnostics.heartbeatAgeSeconds = age;
    diagnostics.additionalSourceCandidates = additional;
    diagnostics.expiredSourceObservations = expired;
    return diagnostics;
}

/// The pairing error `action` throws, if it throws one.
std::optional<PairingError> pairingErrorOf(const std::function<void()>& action) {
    // An empty result means that nothing was thrown. Another exception type also gives an empty
    // result, but marks the test as failed.
    try {
        action();
    } catch (const PairingFailure& failure) {
        return failure.code();
    } catch (...) {
        ADD_FAILURE() << "not a pairing error";
    }
    return std::nullopt;
}

// Most offers below name this same address as the observed one, so the candidate is eligible
// without any source observation.
const Candidates oneObservedCandidate = {{publicIPv4A, 50000}};

TEST(DirectRouteResolver, RefusedOffersAreObservedOnceWithTheirTiming) {
    using Make = std::function<DirectRouteOffer(const SigningHost&, const TestDevice& stranger)>;
    // The change is made before presence() signs the request, so the signature fits the altered
    // content and the refusal has to come from the field that was changed.
    auto heartbeatAs = [](std::function<void(RendezvousRequest&, const SigningHost&)> change) -> Make {
        return [change](const SigningHost& host, const TestDevice&) {
            auto request = host.heartbeat(oneObservedCandidate);
            change(request, host);
            return DirectRouteOffer{host.presence(request), publicIPv4A, std::nullopt};
        };
    };
    // Takes the expiry relative to the host's now. Where no expiry is passed, the presence has 60
    // seconds left, which is the 60 in most expected values.
    auto expiringAfter = [](std::int64_t seconds) -> Make {
        return [seconds](const SigningHost& host, const TestDevice&) {
            return DirectRouteOffer{host.presence(host.heartbeat(oneObservedCandidate), host.now + seconds),
                                    publicIPv4A, std::nullopt};
        };
    };
    // Negative values lie in the past. The reported age is now minus issuedAt, so -91 gives an age
    // of 91 and 31 gives an age of -31.
    auto issuedAfter = [&](std::int64_t seconds) {
        return heartbeatAs([seconds](RendezvousRequest& request, const SigningHost& host) {
            request.issuedAt = host.now + seconds;
        });
    };
    auto advertising = [&](Candidates candidates) {
        return heartbeatAs([candidates](RendezvousRequest& request, const SigningHost&) {
            std::get<RendezvousRequest::Heartbeat>(request.operation).candidates = candidates;
        });
    };
    // The candidate is on a different address from the observed one, so it depends on the
    // observations for its proof.
    auto withObservations = [](std::function<std::vector<DirectSourceObservation>(const SigningHost&,
                                                                                  const TestDevice&)> observations)
        -> Make {
        return [observations](const SigningHost& host, const TestDevice& stranger) {
            return host.offer({{publicIPv4B, 50000}}, publicIPv4A, observations(host, stranger));
        };
    };
    // Nine distinct candidates, each acceptable by itself, so the refusal comes from their number.
    Candidates nine;
    for (std::uint16_t port = 50000; port < 50009; ++port) nine.push_back({publicIPv4A, port});

    struct Case {
        const char* label;
        Make make;
        DirectRouteDiscoveryDiagnostics expected;
        // Most refusals throw this code and differ in the diagnostics reason alone; a bad
        // signature on the presence has its own code.
        PairingError thrown = PairingError::invalidProof;
    };
    // Each case breaks one rule. The time limits are tried one second past the edge: 91 against 90
    // for the presence lifetime and the heartbeat age, 31 against 30 for a heartbeat from the
    // future. A presence that expires exactly now already counts as expired. One that expired
    // 200000 seconds ago is reported as -86400, because times are clamped to one day.
    const Case cases[] = {
        {"signed by another device",
         [](const SigningHost& host, const TestDevice& stranger) {
             return DirectRouteOffer{host.presence(host.heartbeat(oneObservedCandidate), std::nullopt, &stranger),
                                     publicIPv4A, std::nullopt};
         },
         refused(Reason::invalidSignature, 60, 0), PairingError::invalidSignature},
        {"signed with another key under the host's id",
         [](const SigningHost& host, const TestDevice& stranger) {
             // The device record is the host's and the key is the stranger's, so the id matches
             // and only checking the signature against the host's known key can tell them apart.
             TestDevice forger{host.device.device, stranger.key};
             return DirectRouteOffer{host.presence(host.heartbeat(oneObservedCandidate), std::nullopt, &forger),
                                     publicIPv4A, std::nullopt};
         },
         refused(Reason::invalidSignature, 60, 0), PairingError::invalidSignature},
        {"another route", heartbeatAs([](RendezvousRequest& request, const SigningHost& host) {
             // The host ID stays right and the group ID is new, so comparing the host alone would
             // let this through.
             request.route = AccessRoute{AccessRoute::Paired{UUID::random(), host.device.device.id}};
         }),
         refused(Reason::wrongRoute, 60, 0)},
        {"another device id in the heartbeat", heartbeatAs([](RendezvousRequest& request, const SigningHost&) {
             request.device.id = UUID::random();
         }),
         refused(Reason::wrongIdentity, 60, 0)},
        {"another key in the heartbeat", heartbeatAs([](RendezvousRequest& request, const SigningHost&) {
             // The request is still signed with the host's real key, but it names another one. The
             // signature passes and the comparison with the known device refuses it.
             request.device.publicKey = crypto::P256PrivateKey::generate().publicKey().uncompressed();
         }),
         refused(Reason::wrongIdentity, 60, 0)},
        {"presence expiring now", expiringAfter(0), refused(Reason::expiredPresence, 0, 0)},
        {"presence expired long ago", expiringAfter(-200'000), refused(Reason::expiredPresence, -86400, 0)},
        {"presence lasting 91 s", expiringAfter(91), refused(Reason::excessiveLifetime, 91, 0)},
        {"heartbeat 91 s old", issuedAfter(-91), refused(Reason::staleHeartbeat, 60, 91)},
        {"heartbeat 31 s ahead", issuedAfter(31), refused(Reason::futureHeartbeat, 60, -31)},
        {"heartbeat sequence 0", heartbeatAs([](RendezvousRequest& request, const SigningHost&) {
             // The accepted offers in this file carry sequence 1; zero is outside the valid range.
             std::get<RendezvousRequest::Heartbeat>(request.operation).sequence = 0;
         }),
         refused(Reason::invalidHeartbeat, 60, 0)},
        {"heartbeat under another lease", heartbeatAs([](RendezvousRequest& request, const SigningHost&) {
             std::get<RendezvousRequest::Heartbeat>(request.operation).leaseID = UUID::random();
         }),
         refused(Reason::invalidHeartbeat, 60, 0)},
        {"not a heartbeat", heartbeatAs([](RendezvousRequest& request, const SigningHost& host) {
             request.operation = RendezvousRequest::Open{host.leaseID};
         }),
         refused(Reason::invalidHeartbeat, 60, 0)},
        {"nine candidates", advertising(nine), refused(Reason::invalidCandidates, 60, 0)},
        {"a candidate twice", advertising({{publicIPv4A, 50000}, {publicIPv4A, 50000}}),
         refused(Reason::invalidCandidates, 60, 0)},
        {"a private candidate", advertising({{"192.168.1.20", 50000}}), refused(Reason::invalidCandidates, 60, 0)},
        {"a candidate on a low port", advertising({{publicIPv4A, 49151}}), refused(Reason::invalidCandidates, 60, 0)},
        {"five source observations", withObservations([](const SigningHost& host, const TestDevice&) {
             // Five copies of an observation that would pass alone. The expected additional count
             // is 0, so the list is refused before any of its ports are counted.
             return std::vector<DirectSourceObservation>(5, host.observation(publicIPv4B, {50000}));
         }),
         refused(Reason::invalidSourceObservation, 60, 0)},
        {"a bad observation after a good and an expired one",
         withObservations([](const SigningHost& host, const TestDevice& stranger) {
             // The copy keeps the host's keys and changes the lease, so its observation is
             // properly signed but belongs to another lease. In order, the first observation adds
             // two ports, the second expires now and is counted as expired despite the stranger's
             // signature, and the third causes the refusal. The counts gathered up to then are
             // still reported: 2 additional and 1 expired.
             auto otherLease = host;
             otherLease.leaseID = UUID::random();
             return std::vector<DirectSourceObservation>{host.observation(publicIPv4B, {50000, 50001}),
                                                         host.observation(publicIPv4C, {50000}, host.now, &stranger),
                                                         otherLease.observation(publicIPv4C, {50002})};
         }),
         refused(Reason::invalidSourceObservation, 60, 0, 2, 1)},
        {"an observation signed by another device", withObservations([](const SigningHost& host, const TestDevice& s) {
             // Not expired, so here the stranger's signature is checked and the offer is refused.
             return std::vector<DirectSourceObservation>{host.observation(publicIPv4B, {50000}, std::nullopt, &s)};
         }),
         refused(Reason::invalidSourceObservation, 60, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new host, controller and list for each case, so only() sees the value of this case
        // alone.
        Resolving run;
        auto offer = c.make(run.host, run.stranger);
        auto resolver = run.resolver();
        // The same offer has to give the right exception and the right diagnostics, since callers
        // see the first and observers the second.
        EXPECT_EQ(pairingErrorOf([&] { resolver.validate(offer); }), c.thrown);
        EXPECT_EQ(run.only(), c.expected);
    }
}

TEST(DirectRouteResolver, KeepsCandidatesProvenByTheObservedAddressOrASignedObservation) {
    using Make = std::function<DirectRouteOffer(const SigningHost&, const TestDevice& stranger)>;
    struct Expected {
        Reason reason;
        Candidates eligible;
        // Advertised candidates per address family, advertised candidates without proof, ports
        // named by valid observations, and observations that had expired.
        std::int64_t ipv4, ipv6, mismatched, additional, expired;
    };
    struct Case {
        const char* label;
        Make make;
        Expected expected;
    };
    // Sets expiry and issue time together, to reach the last accepted second on each side: 90 s of
    // lifetime, 90 s of age and 30 s ahead.
    auto lifetime = [](std::int64_t expiresAfter, std::int64_t issuedAfter) -> Make {
        return [=](const SigningHost& host, const TestDevice&) {
            auto request = host.heartbeat(oneObservedCandidate);
            request.issuedAt = host.now + issuedAfter;
            return DirectRouteOffer{host.presence(request, host.now + expiresAfter), publicIPv4A, std::nullopt};
        };
    };
    const Case cases[] = {
        {"presence lasting exactly 90 s", lifetime(90, 0),
         {Reason::resolved, oneObservedCandidate, 1, 0, 0, 0, 0}},
        {"heartbeat exactly 90 s old", lifetime(60, -90), {Reason::resolved, oneObservedCandidate, 1, 0, 0, 0, 0}},
        {"heartbeat exactly 30 s ahead", lifetime(60, 30), {Reason::resolved, oneObservedCandidate, 1, 0, 0, 0, 0}},
        {"no candidates", [](const SigningHost& host, const TestDevice&) { return host.offer({}); },
         {Reason::noCandidates, {}, 0, 0, 0, 0, 0}},
        {"candidates away from the observed address",
         [](const SigningHost& host, const TestDevice&) {
             // None of the three addresses is the observed one and there are no observations, so
             // all three count as mismatched. The offer is still valid: validate() returns an
             // empty list and does not throw.
             return host.offer({{publicIPv4B, 50000}, {publicIPv6, 50001}, {publicIPv4A, 50002}}, publicIPv4C);
         },
         {Reason::sourceMismatch, {}, 2, 1, 3, 0, 0}},
        {"the observed address in another spelling",
         [](const SigningHost& host, const TestDevice&) {
             // Addresses are compared by value, not by text. The result keeps the spelling that
             // the candidate was advertised with.
             return host.offer({{publicIPv6, 50001}, {publicIPv4B, 50000}}, "2606:4700:0:0::1111");
         },
         {Reason::resolved, {{publicIPv6, 50001}}, 1, 1, 1, 0, 0}},
        {"a candidate proven by a source observation",
         [](const SigningHost& host, const TestDevice&) {
             // An observation proves an address and port together. Port 50001 is both advertised
             // and observed, so it is eligible; 50000 is on the right address but not observed, so
             // it is mismatched. Port 50003 was not advertised, yet it counts among the 2
             // additional ones.
             return host.offer({{publicIPv4B, 50000}, {publicIPv4B, 50001}}, publicIPv4A,
                               std::vector{host.observation(publicIPv4B, {50001, 50003})});
         },
         {Reason::resolved, {{publicIPv4B, 50001}}, 2, 0, 1, 2, 0}},
        {"expired observations are counted, never checked",
         [](const SigningHost& host, const TestDevice& stranger) {
             // One expires exactly now with a stranger's signature, the other expired 5 seconds
             // ago. Both are skipped without a refusal, and the candidate is left without proof.
             return host.offer({{publicIPv4B, 50000}}, publicIPv4A,
                               std::vector{host.observation(publicIPv4B, {50000}, host.now, &stranger),
                                           host.observation(publicIPv4B, {50000}, host.now - 5)});
         },
         {Reason::sourceMismatch, {}, 1, 0, 1, 0, 2}},
        {"six candidates on three addresses",
         [](const SigningHost& host, const TestDevice&) {
             // All six are proven, so none is mismatched, but the result stops at four. Addresses
             // take turns by port: A, B and C on 50000, then A on 50001. The additional count is
             // 4, two ports from each observation, and A is proven by the observed address.
             return host.offer({{publicIPv4C, 50001}, {publicIPv4B, 50001}, {publicIPv4A, 50001}, {publicIPv4C, 50000},
                                {publicIPv4B, 50000}, {publicIPv4A, 50000}},
                               publicIPv4A,
                               std::vector{host.observation(publicIPv4B, {50000, 50001}),
                                           host.observation(publicIPv4C, {50000, 50001})});
         },
         {Reason::resolved,
          {{publicIPv4A, 50000}, {publicIPv4B, 50000}, {publicIPv4C, 50000}, {publicIPv4A, 50001}},
          6,
          0,
          0,
          4,
          0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Resolving run;
        auto offer = c.make(run.host, run.stranger);
        auto resolution = run.resolver().validate(offer);
        EXPECT_EQ(resolution.candidates, c.expected.eligible);
        EXPECT_EQ(resolution.sequence, 1u);
        EXPECT_EQ(resolution.presence.leaseID, run.host.leaseID);

        // The expected times and the advertised count are derived from the offer itself, so the
        // boundary cases check their own values. A heartbeat issued 30 s ahead, for example, has
        // to report an age of -30.
        const auto& heartbeat = std::get<RendezvousRequest::Heartbeat>(offer.presence.request.payload.operation);
        DirectRouteDiscoveryDiagnostics expected = reasonOnly(c.expected.reason);
        expected.advertisedCandidates = static_cast<std::int64_t>(heartbeat.candidates.size());
        // Counted after the cut to four, so the case with six proven candidates reports 4 here and
        // 6 as advertised.
        expected.eligibleCandidates = static_cast<std::int64_t>(c.expected.eligible.size());
        expected.presenceRemainingSeconds = offer.presence.expiresAt - run.host.now;
        expected.heartbeatAgeSeconds = run.host.now - offer.presence.request.payload.issuedAt;
        expected.advertisedIPv4Candidates = c.expected.ipv4;
        expected.advertisedIPv6Candidates = c.expected.ipv6;
        expected.sourceMismatchCandidates = c.expected.mismatched;
        expected.additionalSourceCandidates = c.expected.additional;
        expected.expiredSourceObservations = c.expected.expired;
        EXPECT_EQ(run.only(), expected);
    }
}

TEST(DirectRouteResolver, ClampsSecondsToOneDayEitherWay) {
    struct Case {
        std::int64_t later, earlier, expected;
    };
    // The result is later minus earlier, held between -86400 and 86400. In the last two cases the
    // plain difference does not fit in 64 bits, and signed overflow is undefined, so the clamp has
    // to work without computing it directly.
    const Case cases[] = {
        {100, 40, 60},
        {40, 100, -60},
        {86'400, 0, 86'400},
        {0, 86'400, -86'400},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 86'400},
        {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), -86'400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DirectRouteResolver::clampedSeconds(c.later, c.earlier), c.expected) << c.later << " - " << c.earlier;
}

TEST(DirectRouteResolver, AnAllocationCarriesTheSamePresenceAsItsOffer) {
    Resolving run;
    RelayAllocation allocation;
    auto resolver = run.resolver();

    // Written out because this failure is a PeerTLSFailure, while pairingErrorOf expects a
    // PairingFailure. A missing offer means that no direct route is available, not that a proof
    // was bad.
    try {
        resolver.validate(allocation);
        ADD_FAILURE() << "an allocation without an offer resolved";
    } catch (const PeerTLSFailure& failure) {
        EXPECT_EQ(failure.code(), PeerTLSError::unavailable);
    }
    EXPECT_EQ(run.only(), reasonOnly(Reason::noOffer));

    // Signed by a stranger, so only the presence comparison can refuse it first.
    run.observed.clear();
    auto offer = run.host.offer(oneObservedCandidate);
    allocation.directOffer = DirectRouteOffer{run.host.presence(offer.presence.request.payload, std::nullopt,
                                                                &run.stranger),
                                              publicIPv4A, std::nullopt};
    allocation.presence = allocation.directOffer->presence;
    // One second is enough to make the two presences differ. If the signature were checked first,
    // the code would be invalidSignature; the times are also expected to be unset, so the
    // comparison comes before they are measured.
    allocation.presence.expiresAt += 1;
    EXPECT_EQ(pairingErrorOf([&] { resolver.validate(allocation); }), PairingError::invalidProof);
    EXPECT_EQ(run.only(), reasonOnly(Reason::allocationMismatch));

    // only() expects a single value, so the earlier one has to go before the next call.
    run.observed.clear();
    allocation.directOffer = offer;
    allocation.presence = offer.presence;
    auto resolution = resolver.validate(allocation);
    EXPECT_EQ(resolution.candidates, oneObservedCandidate);
    EXPECT_EQ(run.only().reason, Reason::resolved);
}

TEST(DirectRouteResolver, ResolvesThroughOneSignedRequestToTheService) {
    Resolving run;
    auto offer = run.host.offer(oneObservedCandidate);
    // Holds offer by reference, which is fine because runToEnd finishes the coroutine before offer
    // goes out of scope.
    run.answer = [&] { return Result{RendezvousResponse::Direct{offer}}; };
    auto resolution = runToEnd(run.resolver().resolve());
    EXPECT_EQ(resolution.candidates, oneObservedCandidate);
    EXPECT_EQ(run.only().reason, Reason::resolved);

    // Stops the test when nothing was sent, as front() on an empty vector is undefined.
    ASSERT_EQ(run.sent.size(), 1u);
    const auto& sent = run.sent.front();
    // The service can check the request with the controller's public key and id, so both have to
    // match the signer.
    EXPECT_NO_THROW(sent.verify(run.controller.device.publicKey, run.controller.device.id));
    EXPECT_EQ(sent.payload.route, run.host.route);
    EXPECT_EQ(sent.payload.device.id, run.controller.device.id);
    EXPECT_TRUE(std::holds_alternative<RendezvousRequest::Resolve>(sent.payload.operation));
    // The time comes from the clock callback given to the resolver, not from the system clock.
    EXPECT_EQ(sent.payload.issuedAt, run.host.now);
    EXPECT_EQ(sent.payload.carrierVersion, std::nullopt);
    // The request carries the session ID that the resolver was built with.
    EXPECT_EQ(sent.payload.activeSessionID, run.sessionID);
}

TEST(DirectRouteResolver, AServiceFailureOrAnotherAnswerIsObservedAndRefused) {
    struct Case {
        const char* label;
        std::function<Result()> answer;
        Reason reason;
        PairingError thrown;
    };
    // When the call fails, its own error code passes through unchanged, and both codes share one
    // reason. An answer of the wrong kind is turned into invalidProof.
    const Case cases[] = {
        {"the service call fails", []() -> Result { throw PairingFailure(PairingError::unavailable); },
         Reason::rendezvousFailure, PairingError::unavailable},
        {"the service refuses", []() -> Result { throw PairingFailure(PairingError::capacity); },
         Reason::rendezvousFailure, PairingError::capacity},
        {"an allocation", [] { return Result{RendezvousResponse::Allocation{}}; }, Reason::unexpectedResponse,
         PairingError::invalidProof},
        {"a plain ok", [] { return Result{RendezvousResponse::Ok{}}; }, Reason::unexpectedResponse,
         PairingError::invalidProof},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Resolving run;
        run.answer = c.answer;
        auto resolver = run.resolver();
        EXPECT_EQ(pairingErrorOf([&] { runToEnd(resolver.resolve()); }), c.thrown);
        // No offer was examined in these cases, so the times and counters stay unset.
        EXPECT_EQ(run.only(), reasonOnly(c.reason));
    }
}

TEST(DirectRouteResolver, ASignerFailurePassesOnWithoutDiagnostics) {
    Resolving run;
    auto working = run.controller.signer();
    PairingSigner noIdentity = working;
    // The co_return after the throw is not reached, but it makes the lambda a coroutine. The
    // exception then appears when the result is awaited, as with a real signer, and not when the
    // lambda is called.
    noIdentity.identity = []() -> runtime::asio::awaitable<PairingDevice> {
        throw PairingFailure(PairingError::unauthorized);
        co_return PairingDevice{};
    };
    PairingSigner noSignature = working;
    // Here the identity is still available, so the failure comes at the later step of signing the
    // request.
    noSignature.signBytes = [](Bytes) -> runtime::asio::awaitable<Bytes> {
        throw PairingFailure(PairingError::unavailable);
        co_return Bytes{};
    };
    // If a request did go out, this answer would end in invalidProof and an unexpectedResponse
    // value, and the checks below would fail.
    run.answer = [] { return Result{RendezvousResponse::Ok{}}; };
    EXPECT_EQ(pairingErrorOf([&] { runToEnd(run.resolver(noIdentity).resolve()); }), PairingError::unauthorized);
    EXPECT_EQ(pairingErrorOf([&] { runToEnd(run.resolver(noSignature).resolve()); }), PairingError::unavailable);
    // Checked after both calls: neither failure reached the service or produced a diagnostics
    // value.
    EXPECT_TRUE(run.observed.empty());
    EXPECT_TRUE(run.sent.empty());
}

}  // namespace
}  // namespace vantely
