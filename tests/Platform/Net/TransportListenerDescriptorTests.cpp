// A listener whose process runs out of descriptors: each accept fails while a
// peer waits, so the listener pauses, twice as long after each failure up to
// about a second, instead of ending; once descriptors are free it takes the
// waiting peer, and the sessions it admitted before run on.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>

#include "Platform/Net/TLSTransport.hpp"
#include "Platform/Net/TransportListener.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/Platform/Net/TLSTransportHarness.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/DescriptorExhaustion.hpp"

namespace vantely::net {
namespace {

using namespace vantely::net::testing;
namespace asio = boost::asio;
using Pause = runtime::Clock::duration;

/// The connections a listener admitted, in order, and the states it reported.
class Admissions {
public:
    TransportListener::Handlers handlers() {
        return {[this](std::shared_ptr<SecureTransport> transport, HostPortEndpoint remote) {
                    std::lock_guard lock(mutex_);
                    admitted_.push_back({std::move(transport), std::move(remote)});
                    changed_.notify_all();
                },
                [reports = reports](ListenerState state, boost::system::error_code error) {
                    reports->record(state, error);
                }};
    }

    /// The `count`th admission (from 1); a failed test and nothing when it does not come.
    std::pair<std::shared_ptr<SecureTransport>, HostPortEndpoint> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, patience, [&] { return admitted_.size() >= count; })) {
            ADD_FAILURE() << "admission " << count << " did not come";
            return {};
        }
        return admitted_[count - 1];
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return admitted_.size();
    }

    std::shared_ptr<ListenerReports> reports = std::make_shared<ListenerReports>();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::shared_ptr<SecureTransport>, HostPortEndpoint>> admitted_;
};

/// The pause the listener takes next on `clock`; a failed test and nothing
/// when it reports anything after ready instead.
std::optional<Pause> nextPause(const runtime::VirtualClock& clock, const ListenerReports& reports) {
    runtime::testing::waitUntil([&] { return clock.sleeperCount() == 1 || reports.states().size() > 1; },
                                "a pause or an end of the listener");
    auto states = reports.states();
    if (states.size() > 1) {
        ADD_FAILURE() << "the listener ended: " << states.back().second.message();
        return std::nullopt;
    }
    return *clock.nextDeadline() - clock.now();
}

/// Bytes sent one way arrive whole the other way.
void expectCarried(SecureTransport& from, SecureTransport& to, const std::string& text) {
    EXPECT_FALSE(await(sendTo(from, bytesOf(text))));
    EXPECT_EQ(await(receiveFrom(to, 4096)).bytes, bytesOf(text));
}

TEST(TransportListenerOutOfDescriptors, PausesLongerEachTimeThenAdmitsTheWaitingPeerAndKeepsItsSessions) {
    vantely::testing::inChildWithDescriptorLimit(256, [] {
        asio::thread_pool pool{2};
        Admissions admissions;
        runtime::VirtualClock pauses;
        ChainRecorder clientChecks, serverChecks;
        auto server =
            TLSParameters::make(TestIdentities::shared().credentials("peer"), testProtocol, serverChecks.check());
        auto client =
            TLSParameters::make(TestIdentities::shared().credentials("device"), testProtocol, clientChecks.check());
        auto listener = TransportListener::create(pool.get_executor(), server, 0, true, pauses.clock());
        listener->start(admissions.handlers());
        HostPortEndpoint address{"127.0.0.1", listener->port()};

        StartedTransport earlierClient{TLSTransport::dial(pool.get_executor(), address, client)};
        earlierClient.start();
        StartedTransport earlierServer{admissions.waitFor(1).first};
        ASSERT_TRUE(earlierServer.transport);
        earlierServer.start();
        ASSERT_EQ(earlierClient.settle()->first, TransportState::ready);
        ASSERT_EQ(earlierServer.settle()->first, TransportState::ready);

        // The waiting peer's socket is made while there are descriptors; its
        // connection completes in the kernel and waits to be accepted.
        asio::io_context peerContext;
        asio::ip::tcp::socket waiting(peerContext);
        waiting.open(asio::ip::tcp::v4());
        vantely::testing::sleepOnceOn(pool.get_executor(), pauses);
        vantely::testing::TakenDescriptors allTaken;
        ASSERT_TRUE(allTaken.exhausted());
        waiting.connect({asio::ip::address_v4::loopback(), listener->port()});

        // Each accept fails while the peer waits: the listener pauses instead
        // of ending, and retries only when the pause is over.
        auto longest = vantely::testing::followAcceptPauses(
            pauses, [&] { return nextPause(pauses, *admissions.reports); });
        ASSERT_TRUE(longest);
        EXPECT_EQ(admissions.count(), 1u);

        allTaken.release();
        // The listener still sleeps its longest pause, as the last look found it.
        runtime::testing::advanceOnceAsleep(pauses, 1, *longest, "the longest pause");
        auto [admitted, remote] = admissions.waitFor(2);
        EXPECT_TRUE(admitted);
        EXPECT_EQ(remote, (HostPortEndpoint{"127.0.0.1", waiting.local_endpoint().port()}));

        expectCarried(*earlierClient.transport, *earlierServer.transport, "still carried");
        expectCarried(*earlierServer.transport, *earlierClient.transport, "both ways");
        StartedTransport nextClient{TLSTransport::dial(pool.get_executor(), address, client)};
        nextClient.start();
        StartedTransport nextServer{admissions.waitFor(3).first};
        ASSERT_TRUE(nextServer.transport);
        nextServer.start();
        EXPECT_EQ(nextClient.settle()->first, TransportState::ready);
        EXPECT_EQ(nextServer.settle()->first, TransportState::ready);
        EXPECT_EQ(admissions.reports->states().size(), 1u);  // ready, and nothing since
    });
}

}  // namespace
}  // namespace vantely::net
