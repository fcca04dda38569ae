// DNS-SD between hosts of the lab's lan segment: this process drives lan-a's
// avahi-daemon through our code; lan-b (on the same link) and lan-c (behind a
// router) are driven by Avahi's own tools.

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Net/DNSSD/ServiceDiscovery.hpp"
#include "Platform/Net/TCPTransportPath.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Race.hpp"
#include "VantelyAccessClient/PeerTLS/LinkedLocalNetwork.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/integration/NetLab.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::testing::TestLoop;
namespace asio = runtime::asio;
namespace dnssd = net::dnssd;

// Tests in which our code publishes use this type, and pairedType serves those that resolve,
// browse or discover.
const std::string guestType = "_vantely-guest._tcp";
const std::string pairedType = "_vantely-link._tcp";

/// One resolved line of `avahi-browse -rpt`.
struct BrowsedInstance {
    std::string protocol;  // "IPv4" or "IPv6"
    std::string name;
    std::string address;
    std::string port;
};

std::vector<BrowsedInstance> parseBrowse(const std::string& output) {
    std::vector<BrowsedInstance> instances;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        // Reading up to ';' yields nothing after a trailing separator, so a line whose txt part is
        // empty splits into 9 fields, not 10. That is why the check below asks for 9, just enough
        // to reach the port at index 8.
        std::string field;
        while (std::getline(parts, field, ';')) fields.push_back(field);
        // =;interface;protocol;name;type;domain;host;address;port;txt
        if (fields.size() < 9 || fields[0] != "=") continue;
        instances.push_back({fields[2], fields[3], fields[7], fields[8]});
    }
    return instances;
}

/// The instance name our hosts use: a lower-case UUID.
std::string freshName() { return UUID::random().lowercaseText(); }

/// Polls until `condition` holds; false after 30 seconds. Only turns a
/// missing event into a failure: no assertion is about how long it took.
template <class Condition>
bool eventually(Condition condition) {
    // The deadline is looked at only after the condition has failed. The condition therefore runs
    // at least once, and a slow call that starts at 29 s and returns true at 33 s still counts as
    // success.
    auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// The lab is built once for the suite, so its daemons and their caches are shared between tests.
// Tests therefore work on fresh UUID names and filter what they browse by name; a fixed name could
// meet leftovers of an earlier test.
class DNSSDLab : public testing::NetLabSuite {
protected:
    static void SetUpTestSuite() {
        build({"lan"});
        // Read by libdbus when this process's Avahi client first connects:
        // our side of every test is lan-a's daemon.
        if (!unavailable_) setenv("DBUS_SYSTEM_BUS_ADDRESS", testing::NetLab::busAddress(prefix_, "lan-a").c_str(), 1);
    }

    /// The resolved instances named `name` that `role` browses.
    static std::vector<BrowsedInstance> browse(const std::string& role, const std::string& type,
                                               const std::string& name) {
        // The t flag makes avahi-browse exit once it has dumped what it knows, so this is one
        // snapshot and not a watch. A recent change may be absent from it, which is why callers
        // wait for one through eventually().
        auto command = testing::NetLab::inside(prefix_, role, {"avahi-browse", "-rpt", type});
        auto output = testing::runProcess(command).output;
        std::vector<BrowsedInstance> named;
        // Avahi's usual new name after a collision is the old one with a suffix, such as "name
        // #2". Matching by prefix keeps such an instance in the result, so a test that compares
        // the full name can notice it.
        for (auto& instance : parseBrowse(output))
            if (instance.name.rfind(name, 0) == 0) named.push_back(std::move(instance));  // renamed ones too
        return named;
    }
    static bool seesIPv4(const std::string& role, const std::string& type, const std::string& name) {
        // An instance can show up over IPv6 before its IPv4 line does. Tests that go on to expect
        // an IPv4 address need that line in particular, so an IPv6 one alone does not count.
        for (const auto& instance : browse(role, type, name))
            if (instance.protocol == "IPv4") return true;
        return false;
    }

    /// avahi-publish on `role`, withdrawn when the value goes away.
    static testing::BackgroundProcess publishOn(const std::string& role, const std::string& name,
                                                const std::string& type, int port) {
        // The caller has to keep the returned value in a named variable: dropped at once, it would
        // end the advertisement before anyone could browse it. Several tests rely on this and
        // close a scope to withdraw an instance.
        return testing::BackgroundProcess(
            testing::NetLab::inside(prefix_, role, {"avahi-publish", "-s", name, type, std::to_string(port)}));
    }

    /// What resolve() ended with: endpoints or the error code.
    struct Resolution {
        std::vector<net::HostPortEndpoint> endpoints;
        // Stays clear after a timeout as well as after success. A test that checks only this for
        // failure must also look at the endpoints, which a timeout leaves empty, or at timedOut.
        boost::system::error_code error;
        bool timedOut = false;
    };
    Resolution resolve(const std::string& name, const std::string& type, dnssd::AddressFamilies families) {
        net::ServiceEndpoint service{name, type, "local."};
        // Blocks the test until the coroutine has ended. Failures are turned into a value inside
        // it, so the tests can compare error codes instead of catching exceptions.
        return loop.run([service, families]() -> asio::awaitable<Resolution> {
            Resolution resolution;
            try {
                // Avahi gives up on a silent name after 5 seconds; the limit
                // here only keeps a daemon that never answers from hanging the test.
                auto resolving = dnssd::resolve(service, families);
                auto timing = runtime::withTimeout(runtime::Clock::continuous(), 20s, std::move(resolving));
                auto timed = co_await std::move(timing);
                // An empty result means that the 20 seconds ran out. An answer that the name does
                // not exist arrives as an exception instead, so the two endings stay
                // distinguishable.
                if (timed) resolution.endpoints = std::move(*timed);
                else resolution.timedOut = true;
            } catch (const boost::system::system_error& failure) {
                resolution.error = failure.code();
            }
            co_return resolution;
        });
    }

    // As a fixture member it outlives the registrations and tasks local to a test body, which were
    // given its executor.
    TestLoop loop;
};

TEST_F(DNSSDLab, OurInstanceIsBrowsedOnTheOtherHostWithItsExactNameAndPort) {
    SKIP_WITHOUT_LAB();
    auto name = freshName();
    auto registration = dnssd::publish(loop.executor(), {name, guestType, "local."}, 45123);
    ASSERT_TRUE(eventually([&] { return registration->isEstablished(); }));
    ASSERT_TRUE(eventually([&] { return seesIPv4("lan-b", guestType, name); }));
    for (const auto& instance : browse("lan-b", guestType, name)) {
        EXPECT_EQ(instance.name, name);
        EXPECT_EQ(instance.port, "45123");
        // The same instance may also be listed over IPv6 with another address, so only the IPv4
        // line is compared with the lab's IPv4 constant.
        if (instance.protocol == "IPv4") {
            EXPECT_EQ(instance.address, testing::NetLab::lanAddressOfA);
        }
    }
    registration->withdraw();
}

TEST_F(DNSSDLab, AnInstanceAdvertisedByTheOtherHostResolvesToItsAddressAndPort) {
    SKIP_WITHOUT_LAB();
    auto name = freshName();
    auto publisher = publishOn("lan-b", name, pairedType, 45200);
    ASSERT_TRUE(eventually([&] { return seesIPv4("lan-a", pairedType, name); }));

    const net::HostPortEndpoint ipv4OfB{testing::NetLab::lanAddressOfB, 45200};
    auto onlyIPv4 = resolve(name, pairedType, dnssd::AddressFamilies::ipv4Only);
    ASSERT_FALSE(onlyIPv4.error) << onlyIPv4.error.message();
    // Compares the whole list: a second endpoint, or an IPv6 one, would fail here.
    EXPECT_EQ(onlyIPv4.endpoints, std::vector<net::HostPortEndpoint>{ipv4OfB});

    auto any = resolve(name, pairedType, dnssd::AddressFamilies::any);
    ASSERT_FALSE(any.error) << any.error.message();
    ASSERT_FALSE(any.endpoints.empty());
    EXPECT_EQ(any.endpoints.front(), ipv4OfB);  // IPv4 first
    // Starts after the IPv4 endpoint checked above. The loop may run zero times, so a result
    // holding only B's IPv4 address passes.
    for (std::size_t i = 1; i < any.endpoints.size(); ++i) {
        // B's link-local IPv6 address, dialable only with its interface.
        EXPECT_EQ(any.endpoints[i].port, 45200);
        EXPECT_EQ(any.endpoints[i].host.rfind("fe80:", 0), 0u) << any.endpoints[i].host;
        // A link-local address means nothing without its interface, so the host must carry a
        // scope, in the form "fe80::1%eth0".
        EXPECT_NE(any.endpoints[i].host.find('%'), std::string::npos) << any.endpoints[i].host;
    }
}

TEST_F(DNSSDLab, AnInstancePublishedWhileTheDaemonIsDownIsAdvertisedOnceItRuns) {
    SKIP_WITHOUT_LAB();
    // The daemon must be down before publish() is called, so that the registration starts with
    // nobody to talk to. No assertion stands between this stop and the start below, because one
    // that ended the test there would leave lan-a's daemon down for the rest of the suite.
    ASSERT_TRUE(testing::NetLab::avahi(prefix_, "lan-a", "stop"));
    auto name = freshName();
    auto registration = dnssd::publish(loop.executor(), {name, guestType, "local."}, 45600);
    auto whileDown = resolve(freshName(), pairedType, dnssd::AddressFamilies::any);
    ASSERT_TRUE(testing::NetLab::avahi(prefix_, "lan-a", "start"));

    // With the daemon down the answer is the temporary error, not host_not_found: nobody could be
    // asked, which says nothing about whether the name exists.
    EXPECT_EQ(whileDown.error, boost::system::error_code(asio::error::host_not_found_try_again));
    ASSERT_TRUE(eventually([&] { return registration->isEstablished(); }));
    EXPECT_TRUE(eventually([&] { return seesIPv4("lan-b", guestType, name); }));
}

TEST_F(DNSSDLab, AnInstanceNobodyAdvertisesEndsWithHostNotFound) {
    SKIP_WITHOUT_LAB();
    for (auto families : {dnssd::AddressFamilies::ipv4Only, dnssd::AddressFamilies::any}) {
        auto resolution = resolve(freshName(), pairedType, families);
        // Shows that the resolution ended by itself and not through the 20 second limit, which
        // would leave the error clear.
        EXPECT_FALSE(resolution.timedOut);
        EXPECT_EQ(resolution.error, boost::system::error_code(asio::error::host_not_found));
    }
}

TEST_F(DNSSDLab, AnInstanceBehindARouterIsNotOnTheLink) {
    SKIP_WITHOUT_LAB();
    auto name = freshName();
    auto publisher = publishOn("lan-c", name, pairedType, 45500);
    ASSERT_TRUE(eventually([&] { return seesIPv4("lan-c", pairedType, name); }));  // standing where it is

    // The instance is already visible in lan-c, so a miss here comes from the router, which does
    // not pass link-local multicast on, and not from a publisher that was still starting.
    auto resolution = resolve(name, pairedType, dnssd::AddressFamilies::any);
    EXPECT_EQ(resolution.error, boost::system::error_code(asio::error::host_not_found));
    EXPECT_TRUE(browse("lan-a", pairedType, name).empty());
}

TEST_F(DNSSDLab, CancellingTheWaitingTaskEndsTheResolution) {
    SKIP_WITHOUT_LAB();
    // Nobody advertises the fresh name, so the resolution cannot finish with endpoints before the
    // cancellation reaches it.
    auto task = runtime::spawn(loop.executor(),
                               dnssd::resolve({freshName(), pairedType, "local."}, dnssd::AddressFamilies::any));
    task.cancel();
    EXPECT_TRUE(runtime::testing::endsAborted(loop, task));
}

TEST_F(DNSSDLab, ANameTheOtherHostHoldsLeavesOursUnadvertisedAndNeverRenamed) {
    SKIP_WITHOUT_LAB();
    auto name = freshName();
    auto publisher = publishOn("lan-b", name, guestType, 45300);
    // B's claim has to stand before ours is published. If both probed at the same time, either
    // could win the name and the expectations below would not hold.
    ASSERT_TRUE(eventually([&] { return seesIPv4("lan-a", guestType, name); }));

    auto ours = dnssd::publish(loop.executor(), {name, guestType, "local."}, 45301);
    // Probed together with ours: once this one stands, ours has met B's answer.
    auto witness = dnssd::publish(loop.executor(), {freshName(), guestType, "local."}, 45302);
    ASSERT_TRUE(eventually([&] { return witness->isEstablished(); }));

    EXPECT_FALSE(ours->isEstablished());
    // If ours had been renamed, it would be listed as something like "name #2" with port 45301 and
    // fail both the name and the port check.
    for (const auto& instance : browse("lan-b", guestType, name)) {
        EXPECT_EQ(instance.name, name) << "renamed";
        EXPECT_EQ(instance.port, "45300") << "ours is advertised";
        if (instance.protocol == "IPv4") {
            EXPECT_EQ(instance.address, testing::NetLab::lanAddressOfB);
        }
    }
}

TEST_F(DNSSDLab, AWithdrawnInstanceLeavesTheOtherHostsBrowsing) {
    SKIP_WITHOUT_LAB();
    auto name = freshName();
    auto registration = dnssd::publish(loop.executor(), {name, guestType, "local."}, 45400);
    ASSERT_TRUE(eventually([&] { return registration->isEstablished(); }));
    ASSERT_TRUE(eventually([&] { return seesIPv4("lan-b", guestType, name); }));

    registration->withdraw();
    registration->withdraw();  // idempotent
    // Our own state changes at once, while lan-b learns of the withdrawal over the network; that
    // is why the next check polls and this one does not.
    EXPECT_FALSE(registration->isEstablished());
    EXPECT_TRUE(eventually([&] { return browse("lan-b", guestType, name).empty(); }));
}

/// The names our browse reported last.
struct BrowsedNames {
    // Shared with the callbacks that recorder() hands out, so a report that comes after this
    // object is gone still has a list to write to.
    std::shared_ptr<runtime::LockedState<std::vector<std::string>>> names =
        std::make_shared<runtime::LockedState<std::vector<std::string>>>();

    dnssd::BrowseResults recorder() const {
        return [names = names](const std::vector<std::string>& present) {
            // A report holds the names present now, so it replaces the list. Adding to it would
            // keep withdrawn names forever, and has() would never turn false again.
            names->withLock([&](auto& kept) { kept = present; });
        };
    }
    bool has(const std::string& name) const {
        // Asks for exactly one entry, so a name reported twice, for instance once per address
        // family, does not count as present.
        return names->withLock([&](const auto& kept) { return std::ranges::count(kept, name) == 1; });
    }
};

TEST_F(DNSSDLab, OurBrowseSeesTheOtherHostsInstancesComeAndGo) {
    SKIP_WITHOUT_LAB();
    auto name = freshName();
    BrowsedNames browsed;
    // Browsing starts before the publisher does, so the instance has to arrive as a change and not
    // as part of the first listing.
    auto browsing = dnssd::browse(pairedType, "local.", browsed.recorder());
    {
        auto publisher = publishOn("lan-b", name, pairedType, 45600);
        ASSERT_TRUE(eventually([&] { return browsed.has(name); }));
    }
    EXPECT_TRUE(eventually([&] { return !browsed.has(name); }));
    browsing->stop();
    browsing->stop();  // idempotent
}

TEST_F(DNSSDLab, LinkedHostsAdvertisingOnTheLinkAreDiscoveredInEitherCase) {
    SKIP_WITHOUT_LAB();
    UUID lowerCase = UUID::random(), upperCase = UUID::random(), withdrawn = UUID::random(), behindRouter = UUID::random();
    auto lowerPublisher = publishOn("lan-b", lowerCase.lowercaseText(), pairedType, 45700);
    auto upperPublisher = publishOn("lan-b", upperCase.uppercaseText(), pairedType, 45701);
    auto routedPublisher = publishOn("lan-c", behindRouter.lowercaseText(), pairedType, 45702);
    {
        // Must be seen before its scope closes; otherwise the wait for its absence below could
        // succeed before it had ever been advertised.
        auto gone = publishOn("lan-b", withdrawn.lowercaseText(), pairedType, 45703);
        ASSERT_TRUE(eventually([&] { return seesIPv4("lan-a", pairedType, withdrawn.lowercaseText()); }));
    }
    ASSERT_TRUE(eventually([&] { return browse("lan-a", pairedType, withdrawn.lowercaseText()).empty(); }));
    ASSERT_TRUE(eventually([&] { return seesIPv4("lan-a", pairedType, lowerCase.lowercaseText()); }));
    ASSERT_TRUE(eventually([&] { return seesIPv4("lan-a", pairedType, upperCase.uppercaseText()); }));
    ASSERT_TRUE(eventually([&] { return seesIPv4("lan-c", pairedType, behindRouter.lowercaseText()); }));

    // All four are asked for, but only the two on the link may come back. The result holds UUID
    // values, so the upper-case name has to be parsed and not matched as text.
    std::set<UUID> wanted{lowerCase, upperCase, withdrawn, behindRouter};
    auto found = loop.run(LinkedLocalNetwork::discoverHosts(wanted));
    EXPECT_EQ(found, (std::set<UUID>{lowerCase, upperCase}));
}

/// A real connection's road from lan-a to a listener in `role` (changed by
/// `change` when one is given), and whether lan-a takes it for the local network.
std::pair<net::TransportPath, bool> roadFromA(const std::string& prefix, const std::string& role,
                                              const std::string& address, std::uint16_t port,
                                              const std::function<void(net::TransportPath&)>& change = nullptr) {
    boost::asio::io_context io;
    std::optional<boost::asio::ip::tcp::acceptor> listener;
    // A socket stays in the network namespace it was created in, so the listener keeps listening
    // in the role's namespace after this call returns. Nothing accepts: the kernel completes the
    // connection from the listen backlog.
    testing::NetLab::inNamespace(prefix, role, [&] {
        listener.emplace(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), port));
    });
    std::pair<net::TransportPath, bool> road;
    testing::NetLab::inNamespace(prefix, "lan-a", [&] {
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address(address), port});
        road.first = net::connectedSocketPath(socket).value();
        // Alters only the recorded path, after the real connection was made. This lets a test
        // judge a road the lab does not have, such as one with a cellular interface.
        if (change) change(road.first);
        road.second = LinkedLocalNetwork::isLocalPath(road.first);
    });
    return road;
}

TEST_F(DNSSDLab, OnlyANeighbourOnTheLinkIsOnTheLocalNetwork) {
    SKIP_WITHOUT_LAB();
    // The unaltered road to B is the positive case. The later calls vary the role or one property
    // of the path, so each refusal points to a single cause.
    auto [neighbour, local] = roadFromA(prefix_, "lan-b", testing::NetLab::lanAddressOfB, 45800);
    ASSERT_FALSE(neighbour.path.interfaces.empty());
    EXPECT_EQ(neighbour.path.interfaces.front().kind, net::InterfaceKind::wired) << "a veth is a wired link";
    EXPECT_TRUE(local);
    EXPECT_FALSE(roadFromA(prefix_, "lan-c", testing::NetLab::lanAddressOfC, 45801).second) << "behind the router";
    EXPECT_FALSE(roadFromA(prefix_, "lan-a", testing::NetLab::lanAddressOfA, 45802).second) << "its own address";

    // Replaces the remote of a real IPv4 road to B with a link-local IPv6 address; the road no
    // longer counts as local although its interfaces are the same.
    auto viaIPv6 = [](net::TransportPath& path) { path.remote->host = "fe80::2"; };
    EXPECT_FALSE(roadFromA(prefix_, "lan-b", testing::NetLab::lanAddressOfB, 45803, viaIPv6).second);
    // The wired interface stays in the list, so this shows that one cellular interface beside it
    // is enough to refuse the road.
    auto alsoCellular = [](net::TransportPath& path) {
        path.path.interfaces.push_back({"wwan0", net::InterfaceKind::cellular});
    };
    EXPECT_FALSE(roadFromA(prefix_, "lan-b", testing::NetLab::lanAddressOfB, 45804, alsoCellular).second);
}

}  // namespace
}  // namespace vantely
