// The process's shared path monitor in a network namespace of the test's own,
// whose links the test makes: one rtnetlink subscription for every observer
// (and every TLS transport), each observer told the first change after it
// joined and then only changes, observers that leave during a delivery, and
// the subscription gone with the last observer.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Platform/Net/SharedPathMonitor.hpp"
#include "Platform/Net/TLSTransport.hpp"
#include "Platform/Net/TransportListener.hpp"
#include "tests/Platform/Net/TLSTransportHarness.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/ScratchNetwork.hpp"

namespace vantely::net {
namespace {

using runtime::testing::waitUntil;
using vantely::testing::inScratchNetwork;
using vantely::testing::ip;

/// The routing sockets of the calling thread's network namespace that are
/// subscribed to some event group (the kernel's own and one-off requests are not).
std::size_t routeSubscriptions() {
    std::ifstream table("/proc/thread-self/net/netlink");
    std::string line;
    std::getline(table, line);  // the column titles
    std::size_t subscriptions = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string socket, family, port, groups;
        fields >> socket >> family >> port >> groups;
        if (family == "0" && groups.find_first_not_of('0') != std::string::npos) ++subscriptions;
    }
    return subscriptions;
}

/// The paths one observer was given.
class PathsSeen {
public:
    SharedPathObserver::Handler handler() {
        return [this](const NetworkPath& path) { record(path); };
    }
    void record(const NetworkPath& path) {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
        changed_.notify_all();
    }
    /// Waits until some path satisfies `wanted`; false (and a failed test) when none comes.
    template <class Wanted>
    bool waitFor(Wanted wanted, const char* what) {
        std::unique_lock lock(mutex_);
        bool seen = changed_.wait_for(lock, testing::patience,
                                      [&] { return std::any_of(paths_.begin(), paths_.end(), wanted); });
        EXPECT_TRUE(seen) << what;
        return seen;
    }
    bool waitForCount(std::size_t count) {
        std::unique_lock lock(mutex_);
        bool seen = changed_.wait_for(lock, testing::patience, [&] { return paths_.size() >= count; });
        EXPECT_TRUE(seen) << count << " paths";
        return seen;
    }
    std::vector<NetworkPath> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<NetworkPath> paths_;
};

/// An observer that a handler, its own or another's, may cancel or let go of.
class HeldObserver {
public:
    void hold(std::unique_ptr<SharedPathObserver> observer) {
        std::lock_guard lock(mutex_);
        observer_ = std::move(observer);
    }
    void cancel() {
        std::lock_guard lock(mutex_);
        if (observer_) observer_->cancel();
    }
    void release() {
        std::unique_ptr<SharedPathObserver> released;
        std::lock_guard lock(mutex_);
        released.swap(observer_);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<SharedPathObserver> observer_;
};

bool lists(const NetworkPath& path, const std::string& name) {
    return std::any_of(path.interfaces.begin(), path.interfaces.end(),
                       [&](const PathInterface& interface) { return interface.name == name; });
}

/// Makes a pair of links `name` and `name`b, both down.
void addLinks(const std::string& name) {
    ASSERT_TRUE(ip({"link", "add", name, "type", "veth", "peer", "name", name + "b"}));
}

TEST(SharedPathMonitor, ObserversOfANamespaceShareOneSubscriptionThatEndsWithTheLast) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    // An observer of this program's own namespace: its monitor is no other namespace's.
    SharedPathObserver elsewhere([](const NetworkPath&) {});
    inScratchNetwork([] {
        std::vector<PathsSeen> seen(3);
        std::vector<std::unique_ptr<SharedPathObserver>> observers;
        for (auto& observer : seen) observers.push_back(std::make_unique<SharedPathObserver>(observer.handler()));
        EXPECT_EQ(routeSubscriptions(), 1u);

        addLinks("v0");
        for (auto& observer : seen) observer.waitForCount(1);
        observers.clear();
        EXPECT_EQ(routeSubscriptions(), 0u);
    });
}

TEST(SharedPathMonitor, AnObserverIsToldTheFirstChangeAfterItJoinedThenOnlyChangedPaths) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    inScratchNetwork([] {
        PathsSeen early, late;
        SharedPathObserver first(early.handler());
        addLinks("v0");
        ASSERT_TRUE(early.waitForCount(1));

        // Links that are down change nothing of the path: only the observer
        // that joined since is told. It comes second, so the first one's
        // turn at that event is over once it has been told.
        SharedPathObserver second(late.handler());
        addLinks("v1");
        ASSERT_TRUE(late.waitForCount(1));
        EXPECT_EQ(late.paths().front(), early.paths().front());
        EXPECT_EQ(early.paths().size(), 1u);

        ASSERT_TRUE(ip({"link", "set", "v1", "up"}));
        for (auto* observer : {&early, &late})
            observer->waitFor([](const NetworkPath& path) { return lists(path, "v1"); }, "a path through v1");
        for (auto* observer : {&early, &late}) {
            auto paths = observer->paths();
            EXPECT_TRUE(std::adjacent_find(paths.begin(), paths.end()) == paths.end()) << "a path told twice";
        }
    });
}

TEST(SharedPathMonitor, ObserversCancelledDuringADeliveryAreNeverCalledAgain) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    inScratchNetwork([] {
        PathsSeen cancelling, cancelled, staying;
        HeldObserver first, second;
        // Once v0 is up, the first observer's handler cancels itself and the next one.
        first.hold(std::make_unique<SharedPathObserver>([&](const NetworkPath& path) {
            if (!lists(path, "v0")) return;
            first.cancel();
            second.cancel();
            cancelling.record(path);
        }));
        second.hold(std::make_unique<SharedPathObserver>(cancelled.handler()));
        SharedPathObserver third(staying.handler());

        addLinks("v0");
        ASSERT_TRUE(ip({"link", "set", "v0", "up"}));
        staying.waitFor([](const NetworkPath& path) { return lists(path, "v0"); }, "a path through v0");
        ASSERT_TRUE(ip({"link", "set", "v0b", "up"}));
        staying.waitFor([](const NetworkPath& path) { return lists(path, "v0b"); }, "a path through v0b");
        EXPECT_EQ(cancelling.paths().size(), 1u);
        for (const auto& path : cancelled.paths()) EXPECT_FALSE(lists(path, "v0")) << "told after it was cancelled";
    });
}

TEST(SharedPathMonitor, TheLastObserverMayLeaveFromItsHandlerAndANewOneStartsAfresh) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    inScratchNetwork([] {
        PathsSeen leaving;
        HeldObserver only;
        only.hold(std::make_unique<SharedPathObserver>([&](const NetworkPath& path) {
            if (!lists(path, "v0")) return;
            only.release();
            leaving.record(path);
        }));
        addLinks("v0");
        ASSERT_TRUE(ip({"link", "set", "v0", "up"}));
        ASSERT_TRUE(leaving.waitForCount(1));
        // The monitor's thread ends by itself, its subscription with it.
        waitUntil([] { return routeSubscriptions() == 0; }, "the subscription closed");

        PathsSeen next;
        SharedPathObserver joining(next.handler());
        EXPECT_EQ(routeSubscriptions(), 1u);
        ASSERT_TRUE(ip({"link", "set", "v0b", "up"}));
        next.waitFor([](const NetworkPath& path) { return lists(path, "v0b"); }, "a path through v0b");
        EXPECT_EQ(leaving.paths().size(), 1u);
    });
}

TEST(SharedPathMonitor, WaitingDialsShareOneSubscriptionAndEachTriesAgainWhenThePathChanges) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    inScratchNetwork([] {
        using namespace vantely::net::testing;
        // Its threads are made inside the namespace, so its transports belong to it.
        boost::asio::thread_pool pool{2};
        ChainRecorder clientChecks, serverChecks;
        auto client =
            TLSParameters::make(TestIdentities::shared().credentials("device"), testProtocol, clientChecks.check());
        auto server =
            TLSParameters::make(TestIdentities::shared().credentials("peer"), testProtocol, serverChecks.check());
        constexpr std::uint16_t port = 4433;  // nothing else listens in a namespace of its own
        std::vector<StartedTransport> dials(4);
        for (auto& dial : dials) {
            dial.transport = TLSTransport::dial(pool.get_executor(), HostPortEndpoint{"127.0.0.1", port}, client);
            dial.start();
        }
        for (auto& dial : dials) {
            auto waiting = dial.reports->waitFor({TransportState::waiting, TransportState::failed});
            ASSERT_TRUE(waiting);
            ASSERT_EQ(waiting->first, TransportState::waiting);
        }
        EXPECT_EQ(routeSubscriptions(), 1u);

        std::mutex acceptedMutex;
        std::vector<StartedTransport> accepted;
        auto listener = TransportListener::create(pool.get_executor(), server, port, true);
        listener->start({[&](std::shared_ptr<SecureTransport> transport, HostPortEndpoint) {
                             std::lock_guard lock(acceptedMutex);
                             accepted.push_back({std::move(transport)});
                             accepted.back().start();
                         },
                         {}});
        addLinks("v0");
        for (auto& dial : dials) EXPECT_EQ(dial.settle()->first, TransportState::ready);

        dials.clear();
        listener.reset();
        {
            std::lock_guard lock(acceptedMutex);
            accepted.clear();
        }
        pool.join();
        EXPECT_EQ(routeSubscriptions(), 0u);
    });
}

}  // namespace
}  // namespace vantely::net
