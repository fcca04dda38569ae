// The search over a link of the test's own, to a scripted gateway that
// answers every search twice, as the lab's router daemon does; the window
// runs on a virtual clock.

#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Runtime/VirtualClock.hpp"
#include "UPnPProvider/SSDPSearch.hpp"
#include "tests/UPnPProvider/DoublingGateway.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::DoublingGateway;

// The link is approved on the loop's executor while the bench is being built, so the loop has to
// be declared before it.
struct SearchBench {
    testing::ScratchRouterNamespace router;
    testing::PeerThread loop;
    runtime::VirtualClock virtualClock;
    ApprovedLink link = testing::approveScratchLink(loop.executor());

    // Returns while the search is still running, so that a test can answer, cancel or advance the
    // clock before asking for the result.
    runtime::Task<SSDPSearchReport> start(SSDPSearchConfiguration configuration = {}) {
        return runtime::spawn(loop.executor(), SSDPSearch::run(link, std::move(configuration), virtualClock.clock()));
    }
    SSDPSearchReport result(const runtime::Task<SSDPSearchReport>& task) {
        return runtime::asio::co_spawn(loop.executor(), task.value(), runtime::asio::use_future).get();
    }
    // Only a search failure is turned into its error; other exceptions pass through. If the search
    // succeeds, the test is marked failed and a default error is returned, so the caller's checks
    // still run.
    SSDPSearchError failure(const runtime::Task<SSDPSearchReport>& task) {
        try {
            result(task);
        } catch (const SSDPSearchFailure& failure) {
            return failure.error();
        }
        ADD_FAILURE() << "the search succeeded";
        return {};
    }
};

// Two rounds of five targets, answered twice, make 2 x 5 x 2 = 20 datagrams. The first answer for
// each target becomes a responder and the other 15 are duplicates.
TEST(SSDPSearch, TwoRoundsOfFiveTargetsFindOneResponderATargetAndCountTheRest) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        SearchBench bench;
        DoublingGateway gateway(bench.router);
        auto search = bench.start();
        gateway.answerBothRounds(bench.virtualClock);
        auto report = bench.result(search);
        ASSERT_EQ(report.responders.size(), 5u);
        // Responders keep the order in which the targets are searched, so they can be compared by
        // index.
        for (std::size_t index = 0; index < 5; ++index) {
            EXPECT_EQ(report.responders[index].response.searchTarget,
                      SSDPSearchTarget::gatewayTargets()[index].value());
            EXPECT_EQ(report.responders[index].source, testing::address("10.77.0.1"));
        }
        EXPECT_EQ(report.datagrams, 20);
        EXPECT_EQ(report.duplicates, 15);
        EXPECT_EQ(report.malformed + report.offLink + report.overSourceLimit + report.discarded, 0);
    });
}

TEST(SSDPSearch, EndsOnCancellationAndOnAnIPv6Destination) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        SearchBench bench;
        auto search = bench.start();
        // Makes sure the search is waiting on its clock, so the cancellation interrupts a running
        // window and not a task that has yet to begin.
        testing::waitUntilSleeping(bench.virtualClock);
        search.cancel();
        EXPECT_EQ(bench.failure(search).kind, SSDPSearchError::Kind::cancelled);

        SSDPSearchConfiguration toIPv6;
        // The failure comes back as a socket error naming the operation and its errno value.
        toIPv6.destination = SSDPDestination{testing::address("ff02::c"), 1900};
        auto refused = bench.failure(bench.start(toIPv6));
        EXPECT_EQ(refused.kind, SSDPSearchError::Kind::socket);
        EXPECT_EQ(refused.socket.operation, "sendto (IPv4 only)");
        EXPECT_EQ(refused.socket.code, EAFNOSUPPORT);

        // Nothing sent and nobody heard: an empty report when the window ends.
        SSDPSearchConfiguration silent;
        silent.rounds = 0;
        // A window of zero lets the search end although nobody advances the virtual clock.
        silent.window = 0s;
        EXPECT_EQ(bench.result(bench.start(silent)), SSDPSearchReport{});
    });
}

}  // namespace
}  // namespace vantely
