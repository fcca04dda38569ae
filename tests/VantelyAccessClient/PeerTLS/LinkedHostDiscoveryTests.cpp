// LinkedLocalNetwork::discoverHosts over a scripted browse and a virtual
// clock: what a browse window reports, whatever happens inside it. The real
// daemon's side is in the integration lab.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/PeerTLS/LinkedLocalNetwork.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using Names = std::vector<std::string>;

/// Browses nothing: the test reports the names present, as the daemon would.
class ScriptedBrowse {
public:
    struct Handle final : net::dnssd::ServiceBrowse {
        void stop() override { ++stops; }
        // Atomic because stops() reads it without the script's mutex.
        std::atomic<int> stops{0};
    };

    // The returned function holds a bare pointer to this script, so the script must outlive each
    // discovery that uses it. Browses share one handle, so stops() adds up over all of them.
    LinkedLocalNetwork::Browse browse() {
        return [this](std::string type, std::string domain, net::dnssd::BrowseResults onResults) {
            std::lock_guard lock(mutex_);
            browsed_.push_back(type + " " + domain);
            onResults_ = std::move(onResults);
            return handle_;
        };
    }

    void present(const Names& names) {
        std::lock_guard lock(mutex_);
        // Runs the callback with the mutex held, so the callback must not come back into this
        // script. There is a callback to run only after a browse has begun, which is why the tests
        // go through discover() first.
        onResults_(names);
    }

    std::vector<std::string> browsed() const {
        std::lock_guard lock(mutex_);
        return browsed_;
    }
    int stops() const { return handle_->stops; }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> browsed_;
    net::dnssd::BrowseResults onResults_;
    std::shared_ptr<Handle> handle_ = std::make_shared<Handle>();
};

struct LinkedHostDiscoveryTest : ::testing::Test {
    TestLoop loop;
    runtime::VirtualClock virtualClock;
    ScriptedBrowse script;
    UUID host = UUID::random();
    UUID otherHost = UUID::random();

    runtime::Task<std::set<UUID>> discover(std::set<UUID> wanted) {
        auto task = runtime::spawn(loop.executor(),
                                   LinkedLocalNetwork::discoverHosts(std::move(wanted), virtualClock.clock(),
                                                                     script.browse()));
        // The clock moves only when a test advances it. Returning before the window's sleep is
        // registered would let an advance run ahead of it, and the window would then end later
        // than the test counts.
        waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "browse window open");
        return task;
    }
};

TEST_F(LinkedHostDiscoveryTest, NothingWantedBrowsesNothing) {
    // Nobody advances the clock here, so the run can finish only if an empty set returns without
    // opening a window.
    EXPECT_TRUE(loop.run(LinkedLocalNetwork::discoverHosts({}, virtualClock.clock(), script.browse())).empty());
    EXPECT_TRUE(script.browsed().empty());
}

TEST_F(LinkedHostDiscoveryTest, ReportsTheWantedHostsPresentWhenTheWindowEnds) {
    UUID upperCaseHost = UUID::random();
    auto task = discover({host, upperCaseHost});
    EXPECT_EQ(script.browsed(), Names{"_vantely-link._tcp local."});
    // Of these five names two count: a wanted host in lower case and one in upper case. The others
    // are a host nobody asked for, a name that is no UUID, and a wanted UUID with one character
    // too many.
    script.present({host.lowercaseText(), upperCaseHost.uppercaseText(), otherHost.lowercaseText(), "Living Room",
                    host.lowercaseText() + "x"});
    // At 1999 ms the sleeper must still be there; the last millisecond releases it.
    virtualClock.advance(2s - 1ms);
    EXPECT_EQ(virtualClock.sleeperCount(), 1u) << "the window lasts 2 seconds";
    virtualClock.advance(1ms);
    EXPECT_EQ(loop.wait(task), (std::set<UUID>{host, upperCaseHost}));
    EXPECT_GE(script.stops(), 1);
}

TEST_F(LinkedHostDiscoveryTest, AHostThatLeftWithinTheWindowIsNotReported) {
    auto task = discover({host, otherHost});
    script.present({host.lowercaseText(), otherHost.lowercaseText()});
    virtualClock.advance(1s);
    // Each report is the full list of names present, so this one withdraws the first host. A
    // discovery that merged the reports would return both hosts.
    script.present({otherHost.lowercaseText()});
    virtualClock.advance(1s);
    EXPECT_EQ(loop.wait(task), std::set<UUID>{otherHost});
}

TEST_F(LinkedHostDiscoveryTest, CancellingReportsNothingAndStopsTheBrowse) {
    auto task = discover({host});
    script.present({host.lowercaseText()});
    // The clock stays still, so it is the cancellation that ends the task, and the host already
    // reported must not appear in the result.
    task.cancel();
    EXPECT_TRUE(loop.wait(task).empty());
    EXPECT_GE(script.stops(), 1);
}

}  // namespace
}  // namespace vantely
