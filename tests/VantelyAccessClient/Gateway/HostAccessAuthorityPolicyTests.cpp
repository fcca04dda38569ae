// The authority's policy: loading, applying, storing and refreshing it, and
// the clock rules that close everything when time cannot be trusted.

#include <cmath>
#include <limits>

#include "tests/VantelyAccessClient/Gateway/HostAccessAuthorityTesting.hpp"

namespace vantely {
namespace {

using runtime::ContinuousInstant;
using testing::GroupBuilder;
using testing::HostAccessAuthorityTest;
using testing::TestDevice;
using namespace std::chrono_literals;

using HostAccessAuthorityPolicy = HostAccessAuthorityTest;

TEST_F(HostAccessAuthorityPolicy, NobodyIsAdmittedBeforeTheFirstRefresh) {
    // With no group loaded there is no policy to refresh. Loading alone is not enough either: the
    // policy is then known but not yet fresh, so the challenge below is still refused.
    EXPECT_EQ(failureOf(authority->refreshPolicy()), PairingError::unavailable);
    run(authority->loadGroup());
    EXPECT_EQ(failureOf(authority->issueChallenge(controller.device.id, HostAccessRealm::user, channel)),
              PairingError::unauthorized);
    // The result is the instant at which the policy stops being fresh, here 300 s from now because
    // the clock stands still during this refresh.
    auto freshUntil = run(authority->refreshPolicy());
    EXPECT_EQ(freshUntil, clocks.now().instant + 300s);
    EXPECT_EQ(PairingCrypto::digest(offer().policy), PairingCrypto::digest(group.bundle));
}

TEST_F(HostAccessAuthorityPolicy, LoadingNeedsAStoredBundleWithThisMacAsMember) {
    stored.reset();
    EXPECT_EQ(failureOf(authority->loadGroup()), PairingError::unauthorized);

    // This group has an administrator of its own, and this Mac, which acts as the administrator of
    // the fixture's group, is not a member.
    GroupBuilder other;
    stored = other.bundle;
    EXPECT_EQ(failureOf(authority->loadGroup()), PairingError::unauthorized);
    // A refused load leaves no group behind, so a refresh still has nothing to work on.
    EXPECT_EQ(failureOf(authority->refreshPolicy()), PairingError::unavailable);
}

TEST_F(HostAccessAuthorityPolicy, LoadingAnotherGroupClosesEverySession) {
    loadAndRefresh();
    auto session = admitController();
    run(authority->loadGroup());
    EXPECT_EQ(*session.closeActions, 0) << "the same group keeps its sessions";

    GroupBuilder other;
    // Sharing the administrator makes this Mac a member of the second group, without which the
    // load would be refused. The new genesis carries a random group id, and that is what sets the
    // two groups apart.
    other.administrator = group.administrator;
    other.bundle = {other.administrator.sign(GroupGenesis{UUID::random(), other.administrator.device, other.hostID,
                                                          1'700'000'000}),
                    {}};
    stored = other.bundle;
    run(authority->loadGroup());
    EXPECT_EQ(*session.closeActions, 1);
    EXPECT_FALSE(isValid(session.lease, channel));
}

TEST_F(HostAccessAuthorityPolicy, AppliedChangesCloseOnlyTheSessionsTheyRevoke) {
    // The phone joins before the group is loaded, so two devices hold sessions and a revocation
    // can be seen to hit one and spare the other.
    auto phone = TestDevice::make("Phone", Kind::iPhone);
    group.append(group.administrator, group.admission(phone.device));
    stored = group.bundle;
    loadAndRefresh();
    auto tablet = admitController();
    auto phoneSession = admit(proofOf(run(authority->issueChallenge(phone.device.id, HostAccessRealm::user, channel)),
                                      phone),
                              channel);

    // Applying an equal policy also keeps its freshness, which the offer below relies on; after a
    // real change a refresh would have to come first.
    run(authority->apply(group.bundle));
    EXPECT_TRUE(isValid(tablet.lease, channel)) << "the same digest changes nothing";
    offer();

    group.append(group.administrator, PolicyMutation::Revoke{phone.device.id});
    run(authority->apply(group.bundle));
    EXPECT_EQ(*phoneSession.closeActions, 1);
    EXPECT_EQ(*tablet.closeActions, 0);
    EXPECT_TRUE(isValid(tablet.lease, channel));
    // The controller is still a member and its session lives on: what the change holds back is new
    // admissions.
    EXPECT_EQ(failureOf(authority->issueChallenge(controller.device.id, HostAccessRealm::user, channel)),
              PairingError::unauthorized)
        << "a changed policy waits for the next refresh";

    // Takes the revocation off a copy and signs another change in its place. The two histories
    // share their beginning but differ in the last step, so neither continues the other, and apply
    // refuses without touching the tablet's session.
    GroupBuilder forked = group;
    forked.bundle.changes.pop_back();
    forked.append(forked.administrator, forked.admission(TestDevice::make("Fork", Kind::iPad).device));
    EXPECT_EQ(failureOf(authority->apply(forked.bundle)), PairingError::conflict);
    EXPECT_TRUE(isValid(tablet.lease, channel));
}

TEST_F(HostAccessAuthorityPolicy, AFailedSaveDisablesTheAuthority) {
    loadAndRefresh();
    auto session = admitController();
    // The new policy revokes nobody, so it is the failed save, not the change itself, that closes
    // the session.
    group.append(group.administrator, group.admission(TestDevice::make("Phone", Kind::iPhone).device));
    failSaves = true;
    EXPECT_EQ(failureOf(authority->storePolicy(group.bundle)), PairingError::corruptState);
    EXPECT_EQ(*session.closeActions, 1);
    EXPECT_EQ(failureOf(authority->refreshPolicy()), PairingError::unavailable);

    // The bundle stays in force although disabled; storing it again and
    // loading it brings the authority back.
    failSaves = false;
    run(authority->storePolicy(group.bundle));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(PairingCrypto::digest(*stored), PairingCrypto::digest(group.bundle));
    run(authority->loadGroup());
    run(authority->refreshPolicy());
}

TEST_F(HostAccessAuthorityPolicy, RefusedRepliesCloseEverySession) {
    struct Case {
        const char* label;
        // Builds the reply from the actual request, whose challenge is not known before the
        // refresh is under way.
        std::function<PairingReply(const PolicyRefreshRequest&)> reply;
        PairingError error;
    };
    // Echoes the request with the right group's bundle, so a case spoils one thing at a time.
    // Lifetimes of 60 and 300 s are accepted in other tests; 0 and 301 are not.
    auto policy = [this](PolicyRefreshRequest request, std::uint16_t lifetime) {
        return PairingReply{PairingReply::Policy{PolicyRefreshResponse{std::move(request), group.bundle, lifetime}}};
    };
    const Case cases[] = {
        {"lifetime 0", [&](const auto& request) { return policy(request, 0); }, PairingError::invalidProof},
        {"lifetime 301", [&](const auto& request) { return policy(request, 301); }, PairingError::invalidProof},
        {"another challenge echoed",
         [&](auto request) {
             // The request is taken by value, so this alters a copy. One flipped bit is enough,
             // because the reply has to echo the challenge exactly to count as the answer to this
             // request.
             request.challenge[0] ^= 1;
             return policy(request, 60);
         },
         PairingError::invalidProof},
        {"another group's policy",
         [&](const auto& request) {
             // The echo is correct here, so the conflict comes from the bundle alone.
             return PairingReply{PairingReply::Policy{PolicyRefreshResponse{request, GroupBuilder().bundle, 60}}};
         },
         PairingError::conflict},
        {"not a policy", [](const auto&) { return PairingReply{PairingReply::Ok{}}; }, PairingError::invalidProof},
        {"a failure", [](const auto&) { return PairingReply{PairingReply::Failure{PairingError::denied}}; },
         PairingError::denied},
    };
    for (const auto& c : cases) {
        // Puts a good service back, since the case before left its bad reply in place. The load
        // and refresh that follow give this case a live session to lose.
        service = [this](const PolicyRefreshRequest& request) {
            return PairingReply{PairingReply::Policy{PolicyRefreshResponse{request, group.bundle, 300}}};
        };
        loadAndRefresh();
        auto session = admitController();
        service = c.reply;
        EXPECT_EQ(failureOf(authority->refreshPolicy()), c.error) << c.label;
        EXPECT_EQ(*session.closeActions, 1) << c.label;
    }
}

TEST_F(HostAccessAuthorityPolicy, FreshnessCountsFromTheRequest) {
    run(authority->loadGroup());
    lifetimeSeconds = 60;
    // Taken before the refresh, because the lifetime runs from the request and not from the reply:
    // 59 of the 60 s pass while the service answers, which leaves 1 s.
    const auto requestedAt = clocks.now().instant;
    whileAnswering = [this]() -> runtime::asio::awaitable<void> {
        clocks.advance(59s);
        co_return;
    };
    EXPECT_EQ(run(authority->refreshPolicy()), requestedAt + 60s);

    // Now the whole 60 s pass before the reply is in. The policy arrives exactly at its deadline,
    // and that instant already counts as expired.
    whileAnswering = [this]() -> runtime::asio::awaitable<void> {
        clocks.advance(60s);
        co_return;
    };
    EXPECT_EQ(failureOf(authority->refreshPolicy()), PairingError::expired);
}

TEST_F(HostAccessAuthorityPolicy, OneRefreshAtATimeAndNoneWhileDisabled) {
    loadAndRefresh();
    auto session = admitController();
    std::optional<PairingError> concurrent;
    // Runs while the first refresh waits for its reply, so the second call meets one in progress.
    // It has to be refused before it reaches the service, which would run this hook again.
    whileAnswering = [this, &concurrent]() -> runtime::asio::awaitable<void> {
        // The failure is caught here so that it does not escape into the outer refresh, which has
        // to finish normally.
        try {
            co_await authority->refreshPolicy();
        } catch (const PairingFailure& failure) {
            concurrent = failure.code();
        }
    };
    run(authority->refreshPolicy());
    EXPECT_EQ(concurrent, PairingError::unavailable);
    // Refusing the second call costs no session, unlike a refused reply to the refresh itself.
    EXPECT_EQ(*session.closeActions, 0);

    whileAnswering = nullptr;
    run(authority->disable());
    EXPECT_EQ(*session.closeActions, 1);
    EXPECT_EQ(failureOf(authority->refreshPolicy()), PairingError::unavailable);
}

TEST_F(HostAccessAuthorityPolicy, DisablingDuringARefreshAbandonsIt) {
    run(authority->loadGroup());
    whileAnswering = [this]() -> runtime::asio::awaitable<void> { co_await authority->disable(); };
    // The refresh finds the authority disabled when it resumes and ends as a cancelled task
    // instead of reporting a PairingError.
    EXPECT_THROW(run(authority->refreshPolicy()), runtime::TaskCancelled);
    whileAnswering = nullptr;
    // Loading brings the authority back. The refresh after it also shows that the abandoned one no
    // longer counts as in progress, or it would fail as unavailable.
    run(authority->loadGroup());
    run(authority->refreshPolicy());
}

TEST_F(HostAccessAuthorityPolicy, AWallClockJumpOfMoreThanFiveSecondsClosesEverything) {
    loadAndRefresh();
    auto session = admitController();
    clocks.advance(10s);
    clocks.shiftWallClock(5.0);
    EXPECT_TRUE(isValid(session.lease, channel)) << "exactly 5 s still keeps pace";

    // Just past the tolerance of 5 s. The challenge request that meets the jump fails although its
    // device is a member, and the open session is closed with it.
    clocks.shiftWallClock(5.001);
    EXPECT_EQ(failureOf(authority->issueChallenge(controller.device.id, HostAccessRealm::user, channel)),
              PairingError::expired);
    EXPECT_EQ(*session.closeActions, 1);
    // The jump is the new baseline: the next operations succeed.
    run(authority->refreshPolicy());
    offer();
}

TEST_F(HostAccessAuthorityPolicy, AContinuousClockGoingBackClosesEverything) {
    loadAndRefresh();
    auto session = admitController();
    clocks.advance(10s);
    // The result does not matter: the call makes the authority read the clock, so the reading
    // after 10 s becomes the one that the rewind falls below.
    isValid(session.lease, channel);
    // One nanosecond is enough. The continuous clock may stand still between two operations, but
    // it has no tolerance for going back.
    rewindNanoseconds = 1;
    EXPECT_EQ(failureOf(authority->refreshPolicy()), PairingError::expired);
    EXPECT_EQ(*session.closeActions, 1);
}

TEST_F(HostAccessAuthorityPolicy, AnUnusableWallClockFailsEveryOperation) {
    const double inf = std::numeric_limits<double>::infinity();
    // Shifts from 1.7e9 s that leave the wall clock at an unusable reading.
    const double shifts[] = {std::nan(""), inf, -inf, -1'700'000'001.0, 9223372036854774784.0};
    for (double shift : shifts) {
        // The previous fault closed everything, so each shift starts from a new load, refresh and
        // session.
        loadAndRefresh();
        auto session = admitController();
        clocks.setWallClockShift(shift);
        EXPECT_EQ(failureOf(authority->refreshPolicy()), PairingError::expired) << shift;
        EXPECT_EQ(failureOf(authority->issueChallenge(controller.device.id, HostAccessRealm::user, channel)),
                  PairingError::expired)
            << shift;
        // Two operations failed above, yet the close action ran once.
        EXPECT_EQ(*session.closeActions, 1) << shift;
        // A fault leaves the last good reading as the baseline.
        clocks.setWallClockShift(0);
    }
}

TEST_F(HostAccessAuthorityPolicy, TheExpiryTimerWakesAtEachDeadlineAndRearms) {
    // The timer sleeps on its own, so the test waits until a single sleeper stands at the expected
    // deadline. Advancing the clock earlier would race with the timer being set again.
    auto sleepsUntil = [this](ContinuousInstant deadline) {
        runtime::testing::waitUntil([&] {
            return clocks.continuous().sleeperCount() == 1 && clocks.continuous().nextDeadline() == deadline;
        });
    };
    const auto refreshedAt = clocks.now().instant;
    loadAndRefresh();
    sleepsUntil(refreshedAt + 300s);
    auto session = admitController();
    clocks.advance(100s);
    // Issued at 100 s with 30 s to live, the challenge ends at 130 s, before the freshness does at
    // 300 s, so the timer has to move forward to the nearer deadline.
    auto pending = offer();
    constexpr std::chrono::seconds challengeLifetime{host_access::challengeLifetimeSeconds};
    sleepsUntil(refreshedAt + 100s + challengeLifetime);

    // At 130 s the challenge is dropped and the timer goes back to the 300 s deadline that the
    // session shares.
    clocks.advance(challengeLifetime);
    sleepsUntil(refreshedAt + 300s);
    EXPECT_EQ(proofFailure(proofOf(pending), channel), PairingError::unauthorized);

    // 130 + 170 = 300 s. No operation is called here, so the timer alone has to close the session;
    // with nothing left to expire, no sleeper remains.
    clocks.advance(170s);
    runtime::testing::waitUntil([&] { return *session.closeActions == 1; });
    runtime::testing::waitUntil([&] { return clocks.continuous().sleeperCount() == 0; });
}

TEST_F(HostAccessAuthorityPolicy, ReleasingTheAuthorityClosesItsSessions) {
    loadAndRefresh();
    auto session = admitController();
    // The test still holds a lease that outlives the authority, so its admission has to be closed
    // along with the sessions, or the holder could go on using it.
    authority.reset();
    EXPECT_EQ(*session.closeActions, 1);
    EXPECT_FALSE(session.lease.admission->isAdmitted());
}

}  // namespace
}  // namespace vantely
