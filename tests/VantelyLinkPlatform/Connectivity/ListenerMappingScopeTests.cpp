/*
 * Exercises a scope that keeps one listener's demands in the book of a shared mapping client,
 * against a scripted service link and a virtual clock. Declarations run to their end on the test
 * loop, while a stop is only launched, so that a test can move time while it waits. The evidence
 * is the link's record of requests: a hello, then numbered declarations, where an empty demand
 * list is the release. Closing, stopping and dropping the scope are each checked for what they
 * send and what stays in the book.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkPlatform/Connectivity/ListenerMappingScope.hpp"
#include "tests/VantelyLinkPlatform/Connectivity/MappingClientTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

class ListenerMappingScopeTest : public MappingClientFixture {
protected:
    // The executor carries the scope's background work; the drop test passes its own loop here to
    // see that work end.
    std::unique_ptr<ListenerMappingScope> makeScope(runtime::asio::any_io_executor executor) {
        return std::make_unique<ListenerMappingScope>(client_, ListenerMappingScope::routingStopBound,
                                                      virtualClock_.clock(), std::move(executor));
    }
    std::optional<MappingStateSnapshot> declareScope(std::uint8_t demand) {
        auto declaring = scope_->declare({mappingTestDemand(demand)});
        return run(std::move(declaring));
    }
    bool isDeclared() {
        auto asking = scope_->isDeclared();
        return run(std::move(asking));
    }
    runtime::Task<void> startStop() {
        auto stopping = scope_->stop();
        return start(std::move(stopping));
    }
    MappingCommand helloCommand() const { return mappingHello(MappingClientRole::worker); }

    // The fixture's base is constructed before this member, so the client, clock and loop that
    // makeScope reads already exist.
    std::unique_ptr<ListenerMappingScope> scope_ = makeScope(loop_.executor());
};

TEST_F(ListenerMappingScopeTest, DeclaresItsDemandsUnderItsOwnId) {
    EXPECT_TRUE(declareScope(1).has_value());
    EXPECT_TRUE(holds(scope_->id()));
    EXPECT_TRUE(isDeclared());
    EXPECT_EQ(link_->documents(), mappingDocuments({helloCommand(), mappingDeclare(1, {mappingTestDemand(1)})}));
}

// The refusal is local: not even the hello goes out, hence a request count of 0.
TEST_F(ListenerMappingScopeTest, ADeclarationAfterCloseContactsNobody) {
    scope_->close();
    EXPECT_EQ(declareScope(1), std::nullopt);
    EXPECT_EQ(link_->requestCount(), 0U);
    EXPECT_FALSE(holds(scope_->id()));
    EXPECT_FALSE(isDeclared());
}

TEST_F(ListenerMappingScopeTest, ADeclarationThatEndsAfterCloseIsReleasedAtOnce) {
    const runtime::Completion<std::string> answer;
    // The first answer serves the hello and the second, held back, serves declaration 1.
    link_->script({ScriptedMappingLink::state(link_->serviceSnapshot()), ScriptedMappingLink::held(answer)});
    auto declaring = start(scope_->declare({mappingTestDemand(1)}));
    // Closing has to fall between the request and its answer; without this wait it could come
    // before the declaration was sent.
    link_->awaitPending(1);
    scope_->close();
    answer.resume(encodeMappingReply(MappingReply{MappingReply::State{link_->serviceSnapshot()}}));
    // The service accepted the demands, yet the caller gets no snapshot, and declaration 2 with an
    // empty list takes them back.
    EXPECT_EQ(loop_.wait(declaring), std::nullopt);
    EXPECT_EQ(link_->documents(),
              mappingDocuments({helloCommand(), mappingDeclare(1, {mappingTestDemand(1)}), mappingDeclare(2, {})}));
    EXPECT_FALSE(holds(scope_->id()));
}

// A missing snapshot does not tell whether the book still holds the demands: invalidRequest drops
// them, journalCorrupt keeps them. Only isDeclared() tells the two apart.
TEST_F(ListenerMappingScopeTest, AFailedDeclarationIsAbsentAndFollowsTheClientsBook) {
    link_->script({ScriptedMappingLink::failWith(MappingServiceError::invalidRequest)});
    EXPECT_EQ(declareScope(1), std::nullopt);
    EXPECT_FALSE(isDeclared()) << "a refused book was kept";

    link_->script({ScriptedMappingLink::failWith(MappingServiceError::journalCorrupt)});
    EXPECT_EQ(declareScope(1), std::nullopt);
    EXPECT_TRUE(isDeclared()) << "the client keeps a book the service could not take for now";
}

// The earlier success is not remembered as a flag: once the client is closed, the answer turns
// false.
TEST_F(ListenerMappingScopeTest, IsNotDeclaredOnceTheClientLostTheScope) {
    declareScope(1);
    closeClient();
    EXPECT_FALSE(isDeclared());
}

struct ScopeStopCase {
    const char* name;
    /// The service's answer to the release (made afresh for each run).
    ScriptedMappingLink::Answer (*release)();
    /// Sleepers on the virtual clock once stop() waits: its bound, and the
    /// release's delay if it has one.
    std::size_t sleepers;
    // Virtual time from the call of stop() to its return, the shorter of the bound and the
    // release's delay: 2s for a silent service, 100ms for a release that takes 100ms.
    runtime::Clock::duration returnsAfter;
};

class ListenerMappingScopeStopTest : public ListenerMappingScopeTest,
                                     public ::testing::WithParamInterface<ScopeStopCase> {};

TEST_P(ListenerMappingScopeStopTest, ReturnsWithTheReleaseOrAtTheBound) {
    declareScope(1);
    link_->script({GetParam().release()});
    const auto began = virtualClock_.now();
    auto stopping = startStop();
    // The three requests are the hello, the declaration and the release.
    link_->awaitRequests(3);
    // Time may move only once the sleepers are registered; one that starts after the advance would
    // count from the later time and wake too late.
    awaitSleepers(GetParam().sleepers);
    // Stopping 1ms short pins the moment from both sides: at 1999ms the silent case still waits,
    // at 2000ms it has returned.
    virtualClock_.advance(GetParam().returnsAfter - 1ms);
    EXPECT_FALSE(stopping.isFinished());
    virtualClock_.advance(1ms);
    loop_.wait(stopping);
    EXPECT_EQ(virtualClock_.now() - began, GetParam().returnsAfter);
    EXPECT_FALSE(isDeclared());
    virtualClock_.advance(ListenerMappingScope::routingStopBound);  // the racer that lost ends too
}

INSTANTIATE_TEST_SUITE_P(
    Releases, ListenerMappingScopeStopTest,
    ::testing::Values(ScopeStopCase{"silentService", [] { return ScriptedMappingLink::silence(); }, 1, 2s},
                      ScopeStopCase{"releaseOf100ms",
                                    [] { return ScriptedMappingLink::state(MappingStateSnapshot{}).after(100ms); }, 2,
                                    100ms}),
    [](const auto& info) { return std::string(info.param.name); });

// A second stop is not cut short by the first: it sends its own empty declaration, number 3 after
// number 2.
TEST_F(ListenerMappingScopeTest, EachStopReleasesAgain) {
    declareScope(1);
    for (int stop = 0; stop < 2; ++stop) {
        auto stopping = startStop();
        loop_.wait(stopping);
    }
    EXPECT_EQ(link_->documents(), mappingDocuments({helloCommand(), mappingDeclare(1, {mappingTestDemand(1)}),
                                                    mappingDeclare(2, {}), mappingDeclare(3, {})}));
    // Both releases came before their bound, so this lets the bound's sleepers end as well.
    virtualClock_.advance(ListenerMappingScope::routingStopBound);
}

struct ScopeDropCase {
    const char* name;
    bool releasedBefore;
    // Requests sent beyond those already counted just before the drop.
    std::size_t requestsAfterDrop;
};

class ListenerMappingScopeDropTest : public ListenerMappingScopeTest,
                                     public ::testing::WithParamInterface<ScopeDropCase> {};

TEST_P(ListenerMappingScopeDropTest, ReleasesOnlyAScopeStillInTheBook) {
    // The scope's background work runs on a loop of the test's own, so the
    // test knows when it has ended.
    boost::asio::io_context background;
    scope_ = makeScope(background.get_executor());
    declareScope(1);
    // Taken now because the scope no longer exists when the book is checked at the end.
    const auto id = scope_->id();
    if (GetParam().releasedBefore) {
        auto releasing = client_->release(id);
        run(std::move(releasing));
    }
    const auto sent = link_->requestCount();
    scope_.reset();
    // Returns as soon as the loop has no work left, so the timeout is reached only if the release
    // hangs.
    background.run_for(runtime::testing::safetyTimeout);
    EXPECT_EQ(link_->requestCount(), sent + GetParam().requestsAfterDrop);
    EXPECT_FALSE(holds(id));
}

INSTANTIATE_TEST_SUITE_P(Drops, ListenerMappingScopeDropTest,
                         ::testing::Values(ScopeDropCase{"stillHeld", false, 1},
                                           ScopeDropCase{"alreadyReleased", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantely::testing
