/*
 * Drives the benchmark model through its hosting life: start, opening, host events, stop, shutdown
 * and destruction. Each test builds its own bench, whose scripted opening stays pending until the
 * test completes or fails it through `answer`. Work queued on the main actor runs when the test
 * calls drain(), so placing a call before or after a drain decides which state it meets. Once a
 * host is open, the opening's `event` callback plays the host's reports, and the host's `stops`
 * counter shows whether the model stopped it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/VantelyLinkUI/NetworkBenchmarkModelTesting.hpp"
#include "tests/support/ScopedServiceSettings.hpp"

namespace vantely::testing {
namespace {

using NetworkBenchmarkHostKind = NetworkBenchmarkHostEvent::Kind;

/// Starts hosting and answers the opening with `host`.
void networkBenchmarkOpenHost(NetworkBenchmarkModelBench& bench, std::shared_ptr<ScriptedBenchmarkHost> host) {
    bench.model->startHosting();
    bench.drain();
    // An ASSERT macro returns from the function it stands in, so this helper has to be void. The
    // check comes first because back() on an empty vector is undefined.
    ASSERT_FALSE(bench.openings.empty());
    // Taking the latest opening lets a test call this helper again for a second host.
    bench.openings.back()->answer.resume(std::move(host));
    bench.drain();
}

TEST(NetworkBenchmarkModelHostingTests, OpensOnTheConfiguredHostAndPublishesTheLinksExpiry) {
    // The whole-URL override that points the rest of the program elsewhere never reaches the benchmark.
    auto chosen = testing::ScopedServiceSettings::withHost("access.example.org");
    chosen.serviceURL = "http://127.0.0.1:9/";
    // Declared before the bench, so the settings are in place when the model is created and are
    // restored after the bench is gone.
    testing::ScopedServiceSettings configured(chosen);
    NetworkBenchmarkModelBench bench;
    bench.model->startHosting();
    // Preparing is set inside startHosting itself, before any queued work has run.
    EXPECT_TRUE(bench.model->isPreparing());
    bench.drain();
    ASSERT_EQ(bench.openings.size(), 1u);
    EXPECT_EQ(bench.openings[0]->serviceURL.absoluteString(), "https://access.example.org");
    // This is the policy the bench stores by default, handed over through loadPolicy.
    EXPECT_EQ(bench.openings[0]->policy, (TransportTestPolicy{true, false}));

    auto host = bench.host();
    bench.openings[0]->answer.resume(host);
    bench.drain();
    EXPECT_TRUE(bench.model->isHosting());
    EXPECT_FALSE(bench.model->isPreparing());
    // The host's link was made by the same setUp, so both sides of the comparison come from one
    // expiry.
    EXPECT_EQ(bench.model->hostExpiresAt(), bench.setUp.expiresAt());
    EXPECT_EQ(bench.model->error(), std::nullopt);
    bench.model->shutdown();
    EXPECT_EQ(host->stops, 1);
}

TEST(NetworkBenchmarkModelHostingTests, AnUnreadablePolicyOpensWithTheDefaultOne) {
    NetworkBenchmarkModelBench bench;
    // With no stored policy the bench's loadPolicy throws; the opening must still go ahead rather
    // than fail.
    bench.storedPolicy.reset();
    bench.model->startHosting();
    bench.drain();
    ASSERT_EQ(bench.openings.size(), 1u);
    EXPECT_EQ(bench.openings[0]->policy, TransportTestPolicy::defaultPolicy());
}

TEST(NetworkBenchmarkModelHostingTests, StartingAgainWhilePreparingOrHostingOpensNothing) {
    NetworkBenchmarkModelBench bench;
    bench.model->startHosting();
    // No drain lies between the two calls, so the second one meets a model that is preparing but
    // has not yet opened anything.
    bench.model->startHosting();
    bench.drain();
    EXPECT_EQ(bench.openings.size(), 1u);
    bench.openings[0]->answer.resume(bench.host());
    bench.drain();
    // By now the host is open, so this start is turned away by the hosting state, not the
    // preparing one.
    bench.model->startHosting();
    bench.drain();
    EXPECT_EQ(bench.openings.size(), 1u);
}

TEST(NetworkBenchmarkModelHostingTests, APreviewOpensNothing) {
    NetworkBenchmarkModelBench preview(true);
    preview.model->startHosting();
    preview.drain();
    EXPECT_TRUE(preview.openings.empty());
    EXPECT_FALSE(preview.model->isPreparing());
}

// One way for an opening to fail, with the error the model has to show for it.
struct NetworkBenchmarkOpenFailureCase {
    const char* name;
    std::exception_ptr failure;
    NetworkBenchmarkError error;
};

TEST(NetworkBenchmarkModelHostingTests, AFailedOpeningShowsItsBenchmarkErrorOrUnavailable) {
    const NetworkBenchmarkOpenFailureCase cases[] = {
        {"benchmark failure", std::make_exception_ptr(NetworkBenchmarkFailure(NetworkBenchmarkError::busy)),
         NetworkBenchmarkError::busy},
        {"other failure", std::make_exception_ptr(std::runtime_error("refused")), NetworkBenchmarkError::unavailable},
    };
    // A NetworkBenchmarkFailure keeps its own code, here busy, while an exception without such a
    // code, here a runtime_error, becomes unavailable. Each row gets a new bench, so no error
    // carries over from the row before.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        NetworkBenchmarkModelBench bench;
        bench.model->startHosting();
        bench.drain();
        bench.openings[0]->answer.fail(test.failure);
        bench.drain();
        EXPECT_EQ(bench.model->error(), test.error);
        EXPECT_FALSE(bench.model->isPreparing());
        EXPECT_FALSE(bench.model->isHosting());
    }
}

TEST(NetworkBenchmarkModelHostingTests, AnUnreadableLinkKeepsTheHostWithoutHosting) {
    NetworkBenchmarkModelBench bench;
    // The host is built without a link, so its currentLink() throws an expired failure when the
    // model asks for it.
    auto host = std::make_shared<ScriptedBenchmarkHost>();
    networkBenchmarkOpenHost(bench, host);
    EXPECT_EQ(bench.model->error(), NetworkBenchmarkError::expired);
    EXPECT_FALSE(bench.model->isHosting());
    EXPECT_FALSE(bench.model->isPreparing());
    // The model reports the error but still holds the host. The later stopHosting must therefore
    // reach it exactly once, and must leave the error standing.
    EXPECT_EQ(host->stops, 0);
    bench.model->stopHosting();
    EXPECT_EQ(host->stops, 1);
    EXPECT_EQ(bench.model->error(), NetworkBenchmarkError::expired);
}

TEST(NetworkBenchmarkModelHostingTests, HostEventsFromAnyThreadMoveTheHostingState) {
    NetworkBenchmarkModelBench bench;
    auto host = bench.host();
    networkBenchmarkOpenHost(bench, host);
    // Calls the callback on another thread and joins it, so the event has been handed over before
    // drain() runs the main actor on the test's own thread.
    auto deliver = [&](NetworkBenchmarkHostEvent event) {
        std::thread([&] { bench.openings[0]->event(event); }).join();
        bench.drain();
    };
    deliver(NetworkBenchmarkHostEvent::running(NetworkBenchmarkPath::udp6));
    EXPECT_EQ(bench.model->hostingPath(), NetworkBenchmarkPath::udp6);
    deliver(NetworkBenchmarkHostEvent::completed(NetworkBenchmarkPath::udp6));
    EXPECT_EQ(bench.model->hostingPath(), std::nullopt);
    deliver(NetworkBenchmarkHostEvent::running(NetworkBenchmarkPath::relay));
    // Waiting clears the path just as completed does; the relay run before it gives it something
    // to clear.
    deliver(NetworkBenchmarkHostEvent::waiting());
    EXPECT_EQ(bench.model->hostingPath(), std::nullopt);
    // A failed run sets the error without ending the hosting, so the host can still take another
    // run.
    deliver(NetworkBenchmarkHostEvent::failed());
    EXPECT_EQ(bench.model->error(), NetworkBenchmarkError::unavailable);
    EXPECT_TRUE(bench.model->isHosting());
    deliver(NetworkBenchmarkHostEvent::running(NetworkBenchmarkPath::relay));
    // The event before this one set a path again, so the checks below can show that stopped clears
    // the path along with the expiry.
    deliver(NetworkBenchmarkHostEvent::stopped());
    EXPECT_FALSE(bench.model->isHosting());
    EXPECT_EQ(bench.model->hostExpiresAt(), std::nullopt);
    EXPECT_EQ(bench.model->hostingPath(), std::nullopt);
    // The host closed itself: it is let go, never stopped again.
    bench.model->stopHosting();
    EXPECT_EQ(host->stops, 0);
}

TEST(NetworkBenchmarkModelHostingTests, AnEventAfterStopHostingChangesNothing) {
    NetworkBenchmarkModelBench bench;
    auto host = bench.host();
    networkBenchmarkOpenHost(bench, host);
    // Keeps the first host's callback, to be called after that host is stopped and again once a
    // second one is open.
    auto event = bench.openings[0]->event;
    bench.model->stopHosting();
    EXPECT_EQ(host->stops, 1);
    event(NetworkBenchmarkHostEvent::running(NetworkBenchmarkPath::adaptive));
    event(NetworkBenchmarkHostEvent::failed());
    bench.drain();
    EXPECT_EQ(bench.model->hostingPath(), std::nullopt);
    EXPECT_EQ(bench.model->error(), std::nullopt);
    // Nor one of the old host that arrives while a new one is open.
    networkBenchmarkOpenHost(bench, bench.host());
    event(NetworkBenchmarkHostEvent::stopped());
    bench.drain();
    EXPECT_TRUE(bench.model->isHosting());
}

TEST(NetworkBenchmarkModelHostingTests, AStopDuringOpeningStopsTheHostThatArrives) {
    NetworkBenchmarkModelBench bench;
    bench.model->startHosting();
    bench.drain();
    auto host = bench.host();
    // The opening ends, but the model stops hosting before it sees the host.
    bench.openings[0]->answer.resume(host);
    bench.model->stopHosting();
    EXPECT_FALSE(bench.model->isPreparing());
    // The host now reaches a model that has given up on it, and has to be stopped on arrival or it
    // would go on running with no owner to end it.
    bench.drain();
    EXPECT_EQ(host->stops, 1);
    EXPECT_FALSE(bench.model->isHosting());
    EXPECT_FALSE(bench.model->isPreparing());
    // The abandoned opening's callback still works, but its event must not set a path.
    bench.openings[0]->event(NetworkBenchmarkHostEvent::running(NetworkBenchmarkPath::relay));
    bench.drain();
    EXPECT_EQ(bench.model->hostingPath(), std::nullopt);
}

TEST(NetworkBenchmarkModelHostingTests, AStopWhileOpeningReturnsToIdleAtOnce) {
    NetworkBenchmarkModelBench bench;
    bench.model->startHosting();
    bench.drain();
    bench.model->stopHosting();
    bench.drain();
    EXPECT_FALSE(bench.model->isPreparing());
    EXPECT_FALSE(bench.model->isHosting());
    EXPECT_EQ(bench.model->error(), std::nullopt);
    // A new start is a new generation that the first opening cannot disturb.
    bench.model->startHosting();
    bench.drain();
    // The first opening was never answered, yet it does not block the second: stopHosting had
    // already returned the model to idle.
    ASSERT_EQ(bench.openings.size(), 2u);
    EXPECT_TRUE(bench.model->isPreparing());
}

TEST(NetworkBenchmarkModelHostingTests, CopyingPutsTheLinkOnTheClipboardUntilHostingStops) {
    NetworkBenchmarkModelBench bench;
    bench.model->copyLink();
    // Without a host there is no link, so the pasteboard stays unset.
    EXPECT_FALSE(bench.platform.pasteboard);
    auto host = bench.host();
    networkBenchmarkOpenHost(bench, host);
    bench.model->copyLink();
    EXPECT_TRUE(bench.model->copied());
    EXPECT_EQ(bench.platform.pasteboard, host->link->text());
    bench.drain();
    EXPECT_TRUE(bench.model->copied());

    // A link that can no longer be read copies nothing and changes nothing.
    bench.platform.pasteboard.reset();
    // currentLink() throws from here on. The pasteboard was emptied just before, so a fresh write
    // would show, while `copied` keeps its value from the earlier copy.
    host->link.reset();
    bench.model->copyLink();
    EXPECT_FALSE(bench.platform.pasteboard);
    EXPECT_TRUE(bench.model->copied());
    EXPECT_EQ(bench.model->error(), std::nullopt);

    bench.model->stopHosting();
    EXPECT_FALSE(bench.model->copied());
}

TEST(NetworkBenchmarkModelHostingTests, ARefusedClipboardWriteIsNotCopied) {
    NetworkBenchmarkModelBench bench;
    networkBenchmarkOpenHost(bench, bench.host());
    // The link itself can be read here; the refused write alone keeps `copied` false.
    bench.platform.refusesWrites = true;
    bench.model->copyLink();
    EXPECT_FALSE(bench.model->copied());
}

TEST(NetworkBenchmarkModelHostingTests, DestroyingTheModelStopsItsHost) {
    NetworkBenchmarkModelBench bench;
    auto host = bench.host();
    networkBenchmarkOpenHost(bench, host);
    bench.model.reset();
    EXPECT_EQ(host->stops, 1);
    // The bench still holds the callback after the model is gone. Nothing is expected afterwards:
    // the late event just has to run without touching the destroyed model.
    bench.openings[0]->event(NetworkBenchmarkHostEvent::waiting());
    bench.drain();
}

}  // namespace
}  // namespace vantely::testing
