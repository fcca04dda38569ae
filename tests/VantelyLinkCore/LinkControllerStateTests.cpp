/*
 * Checks what the controller publishes to its subscribers, how it obtains a device identity, and
 * how it reports a persistent failure. A subscriber starts with the current snapshot and holds one
 * unread snapshot at a time, so a newer one replaces it and raises the skipped count. The identity
 * tests hold back the store's answer, which lets them read the setting-up snapshot first and the
 * outcome second. Where nothing may be published, clearing the problem gives a marker snapshot to
 * read instead.
 */
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/VantelyLinkCore/LinkControllerHarness.hpp"

namespace vantely::testing {
namespace {

TEST(LinkControllerState, SubscribersStartWithTheCurrentSnapshotAndSeeEveryLaterOne) {
    LinkControllerHarness harness;
    // Must match the default capabilities and flags of the harness constructor, as the whole
    // snapshot is compared.
    const LinkSnapshot initial(ScriptedLinkRuntime::everything(), LinkFeatureFlags{.machinePersistentAccess = true});
    EXPECT_EQ(harness.next(), initial);

    harness.await(harness.controller->updateNativeService(NativeScreenSharingStatus::listenerDetected));
    // Joins after the update, so its first read is the updated state and not the initial snapshot.
    auto second = harness.subscribe();
    const auto secondFirst = harness.await(second.next());
    ASSERT_TRUE(secondFirst);
    EXPECT_EQ(secondFirst->nativeService, NativeScreenSharingStatus::listenerDetected);

    harness.await(harness.controller->updateNativeService(NativeScreenSharingStatus::notDetected));
    // The first subscriber did not read in between: it sees only the newest.
    EXPECT_EQ(harness.next().nativeService, NativeScreenSharingStatus::notDetected);
    // The unread listenerDetected snapshot was replaced by the notDetected one, which makes one
    // skip.
    EXPECT_EQ(harness.skipped(), 1u);
    const auto secondNext = harness.await(second.next());
    ASSERT_TRUE(secondNext);
    EXPECT_EQ(secondNext->nativeService, NativeScreenSharingStatus::notDetected);
}

TEST(LinkControllerState, ASubscriberThatStopsIteratingIsRemoved) {
    LinkControllerHarness harness;
    {
        auto dropped = harness.subscribe();
        // The harness's own subscriber and the one made here.
        EXPECT_EQ(harness.await(harness.controller->subscriberCount()), 2u);
    }
    // The removal runs on the loop after the stream is destroyed, so the count is polled.
    EXPECT_TRUE(eventually([&] { return harness.await(harness.controller->subscriberCount()) == 1; }));
}

TEST(LinkControllerState, ARemovalAfterTheControllerIsGoneDoesNothing) {
    LinkControllerHarness harness;
    auto survivor = harness.subscribe();
    // The reverse of the harness destructor's order: here the controller goes first and the
    // streams outlive it.
    harness.controller.reset();
    harness.snapshots.reset();
    // The snapshot given at subscription is still there to be read. The survivor is destroyed
    // before the harness, so its removal also runs with the loop alive and the controller gone.
    auto first = harness.await(survivor.next());
    EXPECT_TRUE(first.has_value());
}

// One identity request and its outcome. With creating true it goes through setUpIdentity and the
// store's created answer, otherwise through loadIdentity and the existing answer.
struct LinkIdentityCase {
    std::string label;
    bool creating;
    /// The store's answer: an identity, none, or (nullopt outer) a failure.
    std::optional<std::optional<std::uint8_t>> answer;
    std::optional<LinkProblem> problemBefore;
    std::optional<LinkProblem> problemWhileSettingUp;
    bool identityAfter;
    std::optional<LinkProblem> problemAfter;
};

class LinkControllerIdentity : public ::testing::TestWithParam<LinkIdentityCase> {};

TEST_P(LinkControllerIdentity, PublishesSettingUpThenTheOutcome) {
    const auto& row = GetParam();
    LinkControllerHarness harness;
    harness.next();
    if (row.problemBefore) {
        // A start without an identity is how a problem comes to be shown.
        harness.await(harness.controller->startTemporary());
        harness.next();
    }
    // Spawned and not awaited, because the call cannot finish until the test gives the store's
    // answer.
    auto task = harness.spawn(row.creating ? harness.controller->setUpIdentity() : harness.controller->loadIdentity());
    const auto settingUp = harness.next();
    EXPECT_TRUE(settingUp.isSettingUp);
    // Setting up clears an earlier problem at once, while loading keeps it shown.
    EXPECT_EQ(settingUp.problem, row.problemWhileSettingUp);

    const auto answered = [&] {
        if (!row.answer) {
            auto error = std::make_exception_ptr(std::runtime_error("store locked"));
            return row.creating ? harness.identity.created().fail(error) : harness.identity.existing().fail(error);
        }
        // A set-up row must hold an identity or a failure. The inner optional is read without a
        // check, so an empty one is not allowed here.
        if (row.creating) return harness.identity.created().answer(linkSampleIdentity(**row.answer));
        return harness.identity.existing().answer(
            row.answer->has_value() ? std::optional(linkSampleIdentity(**row.answer)) : std::nullopt);
    };
    // The setting-up snapshot can be read before the store call is waiting, so the answer is given
    // once exactly one waits.
    ASSERT_TRUE(eventually([&] {
        return (row.creating ? harness.identity.created().waitingCount()
                             : harness.identity.existing().waitingCount()) == 1;
    }));
    ASSERT_TRUE(answered());
    harness.await(task.value());
    const auto after = harness.next();
    EXPECT_FALSE(after.isSettingUp);
    EXPECT_EQ(after.identity.has_value(), row.identityAfter);
    EXPECT_EQ(after.problem, row.problemAfter);
    // Both published snapshots were read, with no third one in between.
    EXPECT_EQ(harness.skipped(), 0u);
}

constexpr auto identityProblem = LinkProblem::identityUnavailable;

// In the answer column a value such as 0x11 is an identity, an empty inner optional means the
// store holds none, and a bare nullopt is a failure. Finding none is no problem in itself, so an
// earlier problem is neither added to nor cleared.
INSTANTIATE_TEST_SUITE_P(
    Rows, LinkControllerIdentity,
    ::testing::Values(
        LinkIdentityCase{"SetUpCreates", true, std::optional<std::uint8_t>(0x11), {}, {}, true, {}},
        LinkIdentityCase{
            "SetUpClearsAnEarlierProblem", true, std::optional<std::uint8_t>(0x11), identityProblem, {}, true, {}},
        LinkIdentityCase{"SetUpFailureShowsIdentityUnavailable", true, std::nullopt, {}, {}, false, identityProblem},
        LinkIdentityCase{"LoadFindsOne", false, std::optional<std::uint8_t>(0x12), {}, {}, true, {}},
        LinkIdentityCase{"LoadFindsNoneAndAddsNoProblem", false, std::optional<std::uint8_t>(), {}, {}, false, {}},
        LinkIdentityCase{"LoadKeepsAnEarlierProblem", false, std::optional<std::uint8_t>(), identityProblem,
                         identityProblem, false, identityProblem},
        LinkIdentityCase{"LoadFailureShowsIdentityUnavailable", false, std::nullopt, {}, {}, false, identityProblem}),
    [](const auto& info) { return info.param.label; });

// The call that is repeated, first during a set-up and then after it.
struct LinkIdentityRepeatCase {
    std::string label;
    std::function<runtime::asio::awaitable<void>(LinkController&)> call;
};

class LinkControllerIdentityRepeat : public ::testing::TestWithParam<LinkIdentityRepeatCase> {};

TEST_P(LinkControllerIdentityRepeat, DoesNothingWhileSettingUpOrOnceKnown) {
    LinkControllerHarness harness;
    harness.next();
    auto task = harness.spawn(harness.controller->setUpIdentity());
    harness.next();
    ASSERT_TRUE(eventually([&] { return harness.identity.created().waitingCount() == 1; }));
    // Must return while the first set-up is still waiting. A repeat that asked the store would
    // wait for an answer that nothing here gives.
    harness.await(GetParam().call(*harness.controller));
    ASSERT_TRUE(harness.identity.created().answer(linkSampleIdentity(0x11)));
    harness.await(task.value());
    EXPECT_TRUE(harness.next().identity.has_value());
    EXPECT_EQ(harness.skipped(), 0u);

    // The same call again, now that the identity is known.
    harness.await(GetParam().call(*harness.controller));
    harness.await(harness.controller->clearProblem());
    harness.next();
    EXPECT_EQ(harness.skipped(), 0u) << "only the marker was published";
    EXPECT_EQ(harness.identity.existing().waitingCount() + harness.identity.created().waitingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkControllerIdentityRepeat,
    ::testing::Values(LinkIdentityRepeatCase{"SetUp", [](LinkController& c) { return c.setUpIdentity(); }},
                      LinkIdentityRepeatCase{"Load", [](LinkController& c) { return c.loadIdentity(); }}),
    [](const auto& info) { return info.param.label; });

TEST(LinkControllerState, APersistentFailureReportShowsProblemAndStateInOneSnapshot) {
    LinkControllerHarness harness;
    harness.next();
    harness.await(harness.controller->reportPersistentFailure());
    const auto reported = harness.next();
    EXPECT_EQ(reported.problem, LinkProblem::operationFailed);
    EXPECT_EQ(reported.persistentAccess.value,
              PersistentAccessState::Value(PersistentAccessState::Failed{LinkProblem::operationFailed}));
    // Problem and state came together: published one after the other, the first would have been
    // replaced and counted as skipped.
    EXPECT_EQ(harness.skipped(), 0u);
}

}  // namespace
}  // namespace vantely::testing
