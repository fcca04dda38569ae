// Route snapshots of namespaces of the test's own: the kernel's real routes,
// the virtual clock for every wait.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "PortMappingCore/EligibilityPolicy.hpp"
#include "PortMappingNetwork/RouteSnapshotReader.hpp"
#include "tests/PortMappingCore/AddressTesting.hpp"
#include "tests/PortMappingNetwork/RouteReading.hpp"
#include "tests/support/ScratchNetwork.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::ip;
using testing::parsedAddress;

/// A tun device held open by the test, so it has carrier and its routes are used.
class AttachedTun {
public:
    // A failed open or attach leaves fd_ at -1 instead of failing the test here, since a fatal
    // gtest assertion cannot be used in a constructor; callers check attached().
    explicit AttachedTun(const std::string& name) : fd_(::open("/dev/net/tun", O_RDWR | O_CLOEXEC)) {
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        // Copies at most IFNAMSIZ - 1 = 15 characters, so the last byte of the zeroed request
        // stays the terminator; a longer name would be cut.
        std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
        if (fd_ >= 0 && ::ioctl(fd_, TUNSETIFF, &request) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // The interface is not made persistent, so closing the descriptor removes it together with its
    // routes. The object must therefore outlive the snapshot that is to see them.
    ~AttachedTun() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    AttachedTun(const AttachedTun&) = delete;
    AttachedTun& operator=(const AttachedTun&) = delete;

    bool attached() const { return fd_ >= 0; }

private:
    int fd_;
};

/// A veth link NAME with its peer up, so NAME has carrier; no duplicate
/// address detection in the namespace, so addresses are usable at once.
void linkWithCarrier(const std::string& name) {
    // The peer's name is five characters longer and also limited to 15, so NAME may have at most
    // 10: "e7" gives "peer-e7".
    ASSERT_TRUE(ip({"link", "add", name, "type", "veth", "peer", "name", "peer-" + name}));
    ASSERT_TRUE(ip({"link", "set", "peer-" + name, "up"}));
    ASSERT_TRUE(ip({"link", "set", name, "up"}));
}

void withoutDuplicateAddressDetection() {
    // Call this before making links: a new interface takes its setting from conf.default. conf.all
    // must be 0 too, because the kernel uses the larger of the interface's value and that one.
    ASSERT_EQ(testing::runProcess({"sysctl", "-qw", "net.ipv6.conf.default.accept_dad=0"}).exitCode, 0);
    ASSERT_EQ(testing::runProcess({"sysctl", "-qw", "net.ipv6.conf.all.accept_dad=0"}).exitCode, 0);
}

/// e7 at 10.9.0.2/24 with the IPv4 default route via 10.9.0.1.
void wiredUplink() {
    linkWithCarrier("e7");
    ASSERT_TRUE(ip({"addr", "add", "10.9.0.2/24", "dev", "e7"}));
    ASSERT_TRUE(ip({"route", "add", "default", "via", "10.9.0.1", "dev", "e7", "metric", "100"}));
}

// Null for an eligible decision. Otherwise the pointer leads into the decision, which must outlive
// it.
const Ineligibility* ineligibility(const EligibilityDecision& decision) {
    const auto* ineligible = std::get_if<EligibilityDecision::Ineligible>(&decision.value);
    return ineligible ? &ineligible->reason : nullptr;
}

// Null both for an eligible decision and for one that is ineligible for another reason.
template <class Reason>
const Reason* reasonOf(const EligibilityDecision& decision) {
    const auto* reason = ineligibility(decision);
    return reason ? std::get_if<Reason>(&reason->value) : nullptr;
}
// Rejects a temporary at compile time, as the returned pointer would dangle; callers keep the
// decision in a local first.
template <class Reason>
const Reason* reasonOf(EligibilityDecision&&) = delete;

TEST(RouteSnapshotReader, WithoutAnyDefaultRouteThePathIsUnsatisfied) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        linkWithCarrier("e7");
        testing::RouteReading reading;
        auto snapshot = reading.current();
        EXPECT_EQ(snapshot.status(), PathStatus::unsatisfied);
        EXPECT_TRUE(snapshot.routers().empty());
        // No family has an entry here, unlike on a satisfied path, where a family without a route
        // is entered as NoRoute.
        EXPECT_TRUE(snapshot.internetEgress().empty());
        auto decision = EligibilityPolicy{}.evaluate(snapshot);
        auto notSatisfied = reasonOf<Ineligibility::NotSatisfied>(decision);
        ASSERT_TRUE(notSatisfied);
        EXPECT_EQ(notSatisfied->status, PathStatus::unsatisfied);
    });
}

TEST(RouteSnapshotReader, ATunnelCarryingTheIPv4DefaultIsNamedAndAFamilyWithoutRouteHasNone) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        wiredUplink();
        AttachedTun tun("t7");
        ASSERT_TRUE(tun.attached());
        ASSERT_TRUE(ip({"link", "set", "t7", "up"}));
        ASSERT_TRUE(ip({"addr", "add", "10.8.0.2/24", "dev", "t7"}));
        // A VPN's split default: more specific than the uplink's.
        ASSERT_TRUE(ip({"route", "add", "0.0.0.0/1", "dev", "t7"}));
        ASSERT_TRUE(ip({"route", "add", "128.0.0.0/1", "dev", "t7"}));

        testing::RouteReading reading;
        auto snapshot = reading.current();
        ASSERT_EQ(snapshot.status(), PathStatus::satisfied);
        ASSERT_TRUE(snapshot.primaryInterface());
        const auto primary = *snapshot.primaryInterface();
        // The primary interface is still the link with the /0 route, although internet traffic now
        // leaves through t7. The tunnel's routes have no gateway and add no router.
        EXPECT_EQ(primary.name, "e7");
        EXPECT_EQ(primary.kind, InterfaceKind::wiredEthernet);
        EXPECT_EQ(snapshot.routers(),
                  (std::vector<Router>{{parsedAddress("10.9.0.1"), primary, parsedAddress("10.9.0.2")}}));
        const auto& egress = snapshot.internetEgress();
        ASSERT_TRUE(egress.count(AddressFamily::ipv4) && egress.count(AddressFamily::ipv6));
        const auto* ipv4 = std::get_if<Egress::Interface>(&egress.at(AddressFamily::ipv4).value);
        ASSERT_TRUE(ipv4);
        EXPECT_EQ(ipv4->interface.name, "t7");
        EXPECT_EQ(ipv4->interface.kind, InterfaceKind::tunnel);
        EXPECT_EQ(egress.at(AddressFamily::ipv6), Egress{Egress::NoRoute{}});

        auto decision = EligibilityPolicy{}.evaluate(snapshot);
        auto tunnel = reasonOf<Ineligibility::TunnelCarriesTraffic>(decision);
        ASSERT_TRUE(tunnel);
        EXPECT_EQ(tunnel->interface, ipv4->interface);
    });
}

TEST(RouteSnapshotReader, AnIPv6DefaultThroughAnotherLinkSplitsTheEgress) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        withoutDuplicateAddressDetection();
        wiredUplink();
        // e7 gets a global IPv6 address but no IPv6 default, so IPv6 leaves through f7 and IPv4
        // through e7.
        ASSERT_TRUE(ip({"addr", "add", "2a00:e::2/64", "dev", "e7"}));
        linkWithCarrier("f7");
        ASSERT_TRUE(ip({"addr", "add", "2a00:f::2/64", "dev", "f7"}));
        ASSERT_TRUE(ip({"-6", "route", "add", "default", "via", "fe80::1", "dev", "f7", "metric", "1024"}));

        testing::RouteReading reading;
        auto snapshot = reading.current();
        ASSERT_TRUE(snapshot.primaryInterface());
        EXPECT_EQ(snapshot.primaryInterface()->name, "e7");
        auto decision = EligibilityPolicy{}.evaluate(snapshot);
        auto split = reasonOf<Ineligibility::SplitEgress>(decision);
        ASSERT_TRUE(split);
        EXPECT_EQ(split->interface.name, "f7");

        // The link-local router is queried on its own link.
        auto onF7 = std::find_if(snapshot.routers().begin(), snapshot.routers().end(),
                                 [](const Router& router) { return router.address == parsedAddress("fe80::1"); });
        ASSERT_NE(onF7, snapshot.routers().end());
        EXPECT_EQ(onF7->interface, split->interface);
        // rfind at position 0 tests for a prefix; the rest of f7's own link-local address is not
        // fixed by the test.
        EXPECT_EQ(onF7->description().rfind("fe80::1%f7 via f7 from fe80::", 0), 0u) << onF7->description();

        auto system = reading.loop.run(reading.reader.systemInterface(split->interface));
        ASSERT_TRUE(system);
        EXPECT_EQ(*system, (NWInterface{"f7", split->interface.index}));
        // The name e7 exists, but with another index. Name and index must both match, so a
        // mixed-up description does not resolve to a different link.
        auto renamed = split->interface;
        renamed.name = "e7";
        EXPECT_FALSE(reading.loop.run(reading.reader.systemInterface(renamed)));
    });
}

TEST(RouteSnapshotReader, ABurstOfChangesYieldsOneSnapshotOneSettleAfterTheLast) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        wiredUplink();
        testing::RouteReading reading;
        auto& loop = reading.loop;
        auto& clock = reading.clock;
        constexpr auto settle = 500ms;
        auto updates = reading.reader.updates(settle);
        // The path's first report starts the first settle wait.
        runtime::testing::waitUntil([&] { return clock.nextDeadline() == clock.now() + settle; });
        clock.advance(settle);
        auto first = loop.run(updates->next());
        ASSERT_TRUE(first);
        EXPECT_EQ(first->routers().at(0).address, parsedAddress("10.9.0.1"));

        for (const char* gateway : {"10.9.0.3", "10.9.0.4", "10.9.0.5"}) {
            // Same destination and metric, so the kernel overwrites the one default route instead
            // of adding another, and routers().at(0) has one gateway to name.
            ASSERT_TRUE(ip({"route", "replace", "default", "via", gateway, "dev", "e7", "metric", "100"}));
            // Each change restarts the wait: its deadline is a whole settle away.
            runtime::testing::waitUntil([&] { return clock.nextDeadline() == clock.now() + settle; });
            clock.advance(100ms);
        }
        // Counted from the first change, the deadlines are 500, 600 and 700 ms, and the loop
        // leaves the clock at 300. The remaining 400 ms bring it to 700, exactly the last
        // deadline.
        clock.advance(settle - 100ms);
        auto settled = loop.run(updates->next());
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->routers().at(0).address, parsedAddress("10.9.0.5"));

        // Nothing else was yielded: once stopped, the stream is at its end.
        updates->stop();
        EXPECT_FALSE(loop.run(updates->next()));
    });
}

}  // namespace
}  // namespace vantely
