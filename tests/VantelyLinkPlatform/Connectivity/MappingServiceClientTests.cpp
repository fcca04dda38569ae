/*
 * Pins down what the mapping client sends and when, by comparing the documents recorded on a
 * scripted link with an expected list. A hello precedes the first declaration and is repeated
 * whenever the client must introduce itself again; each declaration carries the demands of all
 * held scopes under the next generation number. Recovery waits run on a virtual clock that the
 * tests advance, so their lengths are checked exactly. Request counts add up over a whole test, so
 * the order of calls and any extra refresh matter to the totals.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"
#include "tests/VantelyLinkPlatform/Connectivity/MappingClientTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

class MappingServiceClientTest : public MappingClientFixture {
protected:
    /// The link fails every request from now on.
    void failEveryRequest() {
        link_->respondWith([](const auto&, std::size_t) { return ScriptedMappingLink::linkFailure(); });
    }
    /// The service comes back as a new instance that answers every request.
    void relaunchService(std::uint8_t instance) {
        auto snapshot = link_->serviceSnapshot();
        // Index 1 gives 0x81, well away from the low indexes used for scopes and demands.
        snapshot.instance = mappingTestId(std::uint8_t(0x80 + instance));
        link_->setServiceSnapshot(snapshot);
        // Dropping the responder makes the link answer from its snapshot again. This comes after
        // the new snapshot is set, so no request is answered as the old instance.
        link_->respondWith(nullptr);
    }
    /// Waits for the recovery's sleep, checks it is `wait` long, lets it pass
    /// and waits for the recovery's first request.
    void passRecoveryWait(runtime::Clock::duration wait) {
        // A failed assertion here only leaves this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        awaitSleepers(1);
        ASSERT_EQ(virtualClock_.nextDeadline(), virtualClock_.now() + wait);
        // Read before the clock moves; taken afterwards, it could already include the recovery's
        // request and the wait would be for one too many.
        const auto sent = link_->requestCount();
        virtualClock_.advance(wait);
        link_->awaitRequests(sent + 1);
    }
    /// Waits until the exchange under way (a recovery's) has ended: a
    /// refresh takes the turn only after it.
    void awaitExchangeEnd() {
        // This refresh sends a status request of its own, which later totals have to include.
        auto refreshing = client_->refresh();
        run(std::move(refreshing));
    }
};

struct MappingClientRoleCase {
    const char* name;
    MappingClientRole role;
};

class MappingClientIntroductionTest : public MappingServiceClientTest,
                                      public ::testing::WithParamInterface<MappingClientRoleCase> {};

TEST_P(MappingClientIntroductionTest, TheFirstDeclarationIntroducesTheClient) {
    // Replaces the fixture's worker client, which has sent nothing, so the recorded documents are
    // all the new client's.
    client_ = makeClient(GetParam().role);
    declare(1, {mappingTestDemand(1), mappingTestDemand(2)});
    EXPECT_EQ(link_->documents(), mappingDocuments({mappingHello(GetParam().role),
                                                    mappingDeclare(1, {mappingTestDemand(1), mappingTestDemand(2)})}));
}

INSTANTIATE_TEST_SUITE_P(Roles, MappingClientIntroductionTest,
                         ::testing::Values(MappingClientRoleCase{"worker", MappingClientRole::worker},
                                           MappingClientRoleCase{"app", MappingClientRole::app}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MappingServiceClientTest, ScopesAreDeclaredInTheOrderTheyFirstCame) {
    declare(1, {mappingTestDemand(1)});
    declare(2, {mappingTestDemand(2)});
    // Declaring scope 1 again replaces its demands but keeps its place, so generation 3 lists
    // demand 3 before demand 2.
    declare(1, {mappingTestDemand(3)});
    EXPECT_EQ(link_->documents(),
              mappingDocuments({mappingHello(MappingClientRole::worker), mappingDeclare(1, {mappingTestDemand(1)}),
                                mappingDeclare(2, {mappingTestDemand(1), mappingTestDemand(2)}),
                                mappingDeclare(3, {mappingTestDemand(3), mappingTestDemand(2)})}));
}

struct MappingClientInvalidBookCase {
    const char* name;
    /// The second scope's demands, beside the first scope's mappingTestDemand(1).
    std::vector<MappingDemandSpec> demands;
};

std::vector<MappingDemandSpec> mappingClientManyDemands(std::size_t count) {
    std::vector<MappingDemandSpec> demands;
    // Sixteen demands get ids 10 to 25 and ports 40010 to 40025, clear of the first scope's id 1
    // and port 40001, so only their number can be at fault.
    for (std::size_t index = 0; index < count; ++index) demands.push_back(mappingTestDemand(std::uint8_t(10 + index)));
    return demands;
}

class MappingClientInvalidBookTest : public MappingServiceClientTest,
                                     public ::testing::WithParamInterface<MappingClientInvalidBookCase> {};

TEST_P(MappingClientInvalidBookTest, IsRefusedWithoutAWordToTheServiceAndLeavesTheBook) {
    declare(1, {mappingTestDemand(1)});
    const auto sent = link_->requestCount();
    EXPECT_EQ(failureOf(client_->declare(mappingTestId(2), GetParam().demands)), MappingServiceError::invalidRequest);
    EXPECT_EQ(link_->requestCount(), sent);
    // The refused scope is not held at all, not even with an empty list.
    EXPECT_FALSE(holds(mappingTestId(2)));

    declare(3, {mappingTestDemand(3)});
    // Generation 2 shows that the refused declaration used up no number, and its demands are
    // missing from the book.
    EXPECT_EQ(link_->documents().back(),
              encodeMappingCommand(mappingDeclare(2, {mappingTestDemand(1), mappingTestDemand(3)})));
}

// Each case breaks one rule across the two scopes: 1 + 16 = 17 demands; id 1 reused on another
// port, 41000; and a new id 2 on port 40001, which demand 1 already has.
INSTANTIATE_TEST_SUITE_P(
    Books, MappingClientInvalidBookTest,
    ::testing::Values(
        MappingClientInvalidBookCase{"seventeenDemands", mappingClientManyDemands(16)},
        MappingClientInvalidBookCase{
            "duplicateId", {MappingDemandSpec{mappingTestId(1), MappingTransport::tcp, 41000, MappingFamily::ipv4}}},
        MappingClientInvalidBookCase{"duplicateListener", {mappingTestDemand(2, mappingTestDemand(1).port)}}),
    [](const auto& info) { return std::string(info.param.name); });

struct MappingClientNotIntroducedCase {
    const char* name;
    // How many hello and declare rounds have their declaration refused.
    int refusals;
    bool succeeds;
};

class MappingClientNotIntroducedTest : public MappingServiceClientTest,
                                       public ::testing::WithParamInterface<MappingClientNotIntroducedCase> {};

TEST_P(MappingClientNotIntroducedTest, IntroducesItselfOnceMore) {
    const auto snapshot = link_->serviceSnapshot();
    // Each round scripts two answers: a state for the hello, then `notIntroduced` for the
    // declaration. With one refusal, the second round falls through to the link's ordinary
    // answers.
    for (int refusal = 0; refusal < GetParam().refusals; ++refusal)
        link_->script(
            {ScriptedMappingLink::state(snapshot), ScriptedMappingLink::failWith(MappingServiceError::notIntroduced)});
    auto declaring = client_->declare(mappingTestId(1), {mappingTestDemand(1)});
    const auto failure = failureOf(std::move(declaring));
    if (GetParam().succeeds)
        EXPECT_EQ(failure, std::nullopt);
    else
        EXPECT_EQ(failure, MappingServiceError::notIntroduced);
    const auto hello = mappingHello(MappingClientRole::worker);
    // The same four documents are expected in both cases, so the client retries exactly once and a
    // second refusal goes to the caller. The retry takes a new generation, 2.
    EXPECT_EQ(link_->documents(), mappingDocuments({hello, mappingDeclare(1, {mappingTestDemand(1)}), hello,
                                                    mappingDeclare(2, {mappingTestDemand(1)})}));
}

INSTANTIATE_TEST_SUITE_P(Refusals, MappingClientNotIntroducedTest,
                         ::testing::Values(MappingClientNotIntroducedCase{"once", 1, true},
                                           MappingClientNotIntroducedCase{"twice", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MappingServiceClientTest, RecoveryWaitsLongerAfterEachFailureUntilOneGoodExchange) {
    // Sends two requests, hello and declare, so the recovery's first hello is the third.
    declare(1, {mappingTestDemand(1)});
    failEveryRequest();
    link_->interrupt();
    link_->awaitRequests(3);  // the recovery at once: its hello fails
    EXPECT_EQ(link_->documents().back(), encodeMappingCommand(mappingHello(MappingClientRole::worker)));
    // The wait doubles from 500 ms up to 32 s, then stays at 60 s instead of reaching 64 s. Each
    // pass lets one more hello fail.
    for (auto wait : {500ms, 1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 32000ms, 60000ms, 60000ms})
        ASSERT_NO_FATAL_FAILURE(passRecoveryWait(wait)) << "the wait of " << wait.count() << " ms";

    relaunchService(1);
    const auto sent = link_->requestCount();
    // The relaunch alone does not shorten the wait; the recovery already asleep still has its full
    // 60 s to run.
    ASSERT_NO_FATAL_FAILURE(passRecoveryWait(60s));
    link_->awaitRequests(sent + 3);
    const auto documents = link_->documents();
    // The declaration has generation 2 because the failed attempts stopped at their hello and
    // never declared.
    EXPECT_EQ(std::vector<std::string>(documents.end() - 3, documents.end()),
              mappingDocuments({mappingHello(MappingClientRole::worker), mappingDeclare(2, {mappingTestDemand(1)}),
                                mappingStatus()}));

    // The recovery must have taken in its last answer before the link starts failing again, or the
    // good exchange might not count.
    awaitExchangeEnd();
    failEveryRequest();
    link_->interrupt();
    // Past `sent` come three recovery requests, the refresh's status request and this new hello,
    // which makes five.
    link_->awaitRequests(sent + 5);  // at once again
    // One good exchange has put the wait back to its starting length.
    ASSERT_NO_FATAL_FAILURE(passRecoveryWait(500ms));
}

TEST_F(MappingServiceClientTest, ANewPolicyIntroducesTheClientAgain) {
    declare(1, {mappingTestDemand(1)});
    // No further declare call is needed: the update itself sends the hello with the new policy,
    // the held demands under generation 2, and a status request.
    auto updating = client_->update(MappingPolicy{.systemFallback = true});
    run(std::move(updating));
    const auto documents = link_->documents();
    // Skips the hello and the declaration sent before the update.
    EXPECT_EQ(std::vector<std::string>(documents.begin() + 2, documents.end()),
              mappingDocuments(
                  {MappingCommand{MappingCommand::Hello{
                       MappingServiceConfiguration::version, MappingClientRole::worker, {.systemFallback = true}}},
                   mappingDeclare(2, {mappingTestDemand(1)}), mappingStatus()}));
}

TEST_F(MappingServiceClientTest, AnInterruptionWithoutDemandsRecoversNothing) {
    auto refreshing = client_->refresh();
    run(std::move(refreshing));
    link_->interrupt();
    // The interruption cost the client its introduction, so this refresh says hello again. Four
    // documents and no sleeper mean that nothing was sent or scheduled between the two refreshes.
    auto refreshingAgain = client_->refresh();
    run(std::move(refreshingAgain));
    const auto hello = mappingHello(MappingClientRole::worker);
    EXPECT_EQ(link_->documents(), mappingDocuments({hello, mappingStatus(), hello, mappingStatus()}));
    EXPECT_EQ(virtualClock_.sleeperCount(), 0U);
}

TEST_F(MappingServiceClientTest, CloseCancelsASleepingRecovery) {
    declare(1, {mappingTestDemand(1)});
    failEveryRequest();
    link_->interrupt();
    // The recovery tries at once, fails and goes to sleep; closing before that would test a
    // different moment.
    awaitSleepers(1);
    const auto sent = link_->requestCount();
    // TearDown closes the same client again, so close has to accept a second call.
    closeClient();
    awaitSleepers(0);
    // One minute covers even the longest recovery wait, so a recovery that had survived the close
    // would send a request now.
    virtualClock_.advance(1min);
    EXPECT_EQ(failureOf(client_->declare(mappingTestId(2), {mappingTestDemand(2)})), MappingServiceError::unavailable);
    EXPECT_EQ(link_->requestCount(), sent);
    EXPECT_TRUE(link_->isInvalidated());
    EXPECT_FALSE(holds(mappingTestId(1)));
}

TEST_F(MappingServiceClientTest, ARetiredInstanceIsAnsweredButNotBroadcastNorTrusted) {
    declare(1, {mappingTestDemand(1)});
    const auto retired = link_->serviceSnapshot().instance;
    failEveryRequest();
    link_->interrupt();
    awaitSleepers(1);  // the recovery at once failed; the next waits 0.5 s

    // The snapshot is left as it was, so the answer carries the instance id from before the
    // interruption.
    link_->respondWith(nullptr);  // the lost instance answers again
    auto refreshing = client_->refresh();
    const auto snapshot = run(std::move(refreshing));
    EXPECT_EQ(snapshot.instance, retired);
    // The caller gets the retired instance's answer, but the route observation stays without a
    // snapshot.
    EXPECT_EQ(client_->routeObservation().snapshot, std::nullopt);

    ASSERT_NO_FATAL_FAILURE(passRecoveryWait(500ms));
    awaitExchangeEnd();
    failEveryRequest();
    link_->interrupt();
    // The immediate attempt fails and the next wait is 1 s. Had the retired instance's answer
    // counted as a good exchange, it would be 500 ms again.
    ASSERT_NO_FATAL_FAILURE(passRecoveryWait(1s)) << "a retired instance's answer reset the wait";
}

struct MappingClientBadReplyCase {
    const char* name;
    std::string document;
};

std::string mappingClientOversizedReply() {
    auto document = encodeMappingReply(MappingReply{MappingReply::State{MappingStateSnapshot{}}});
    // Trailing spaces are allowed in JSON, so the reply stays well formed and is wrong only in
    // being one byte over the limit.
    document.append(MappingServiceConfiguration::maximumReplyBytes + 1 - document.size(), ' ');
    return document;
}

class MappingClientBadReplyTest : public MappingServiceClientTest,
                                  public ::testing::WithParamInterface<MappingClientBadReplyCase> {};

TEST_P(MappingClientBadReplyTest, CountsAsUnavailable) {
    // The hello gets a good answer, so the bad document is the reply to the declaration.
    link_->script({ScriptedMappingLink::state(link_->serviceSnapshot()),
                   ScriptedMappingLink::replyDocument(GetParam().document)});
    EXPECT_EQ(failureOf(client_->declare(mappingTestId(1), {mappingTestDemand(1)})), MappingServiceError::unavailable);
}

// The cases are a reply that is too long, JSON cut off in the middle, and a well-formed document
// that is a command and not a reply.
INSTANTIATE_TEST_SUITE_P(Replies, MappingClientBadReplyTest,
                         ::testing::Values(MappingClientBadReplyCase{"oversized", mappingClientOversizedReply()},
                                           MappingClientBadReplyCase{"notJSON", "{\"state\""},
                                           MappingClientBadReplyCase{"aCommand",
                                                                     encodeMappingCommand(mappingStatus())}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MappingServiceClientTest, ACancelledCallerGetsUnavailableAndSchedulesNoRecovery) {
    declare(1, {mappingTestDemand(1)});
    link_->script({ScriptedMappingLink::silence()});
    auto declaring = start(client_->declare(mappingTestId(2), {mappingTestDemand(2)}));
    // The request must be waiting on the link before the cancel, so that a call under way is what
    // gets cancelled.
    link_->awaitPending(1);
    declaring.cancel();
    EXPECT_EQ(failureOf(declaring), MappingServiceError::unavailable);

    declare(3, {mappingTestDemand(3)});
    // The cancelled declaration keeps its effect on the book: demand 2 is still listed, and the
    // generation it used is not given out again.
    EXPECT_EQ(link_->documents().back(), encodeMappingCommand(mappingDeclare(
                                             3, {mappingTestDemand(1), mappingTestDemand(2), mappingTestDemand(3)})))
        << "the client was made to introduce itself again";
    // One hello and three declarations; a recovery or a new introduction would have added to this.
    EXPECT_EQ(link_->requestCount(), 4U);
}

}  // namespace
}  // namespace vantely::testing
