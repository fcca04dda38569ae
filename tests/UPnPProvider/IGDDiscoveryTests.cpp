/*
 * Checks how a discovery turns search answers into a report on the default router and a chosen
 * gateway. The first tests call the judging and ordering functions and describe() directly, with
 * no router behind them. The later ones run a whole discovery in a scratch network: a
 * DoublingGateway answers the search, a ScriptedRouter serves descriptions and status probes over
 * HTTP, and the report is read once the run has ended. Time is a virtual clock shared by the run
 * and the test, so a run must be started before its search is answered or its clock advanced.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "UPnPProvider/IGDDiscovery.hpp"
#include "tests/UPnPCore/RecordedRouter.hpp"
#include "tests/UPnPProvider/DoublingGateway.hpp"
#include "tests/support/OpenDescriptors.hpp"

namespace vantely {
namespace {

using testing::address;
using Finding = DefaultRouterFinding;

// Equals the router address of testing::homeLink(), so tests that judge by address and tests that
// describe over that link agree on who the router is.
const InternetAddress gatewayAddress(192, 168, 1, 1);

// Leaves the location unset, so a finding made from these devices can rest only on host and
// outcome. An absent host stands for a location from which no address could be read.
DescribedDevice deviceAt(std::optional<std::string> host, DescribedDevice::Outcome outcome) {
    DescribedDevice device;
    if (host) device.host = address(*host);
    device.outcome = std::move(outcome);
    return device;
}

// Parses a recorded answer as if it had been fetched from the router at gatewayAddress. The
// endpoint is dereferenced unchecked, which holds because the literal is an absolute HTTP URL.
DeviceDescription recordedDescription(const std::string& mode) {
    auto response = testing::recordedResponse(mode + "-rootDesc");
    return DeviceDescription::parse(response.body, *HTTPEndpoint::absolute("http://192.168.1.1:5000/rootDesc.xml"),
                                    XMLLimits::gateway());
}

// The cases fix an order of precedence among the devices at the router's address. One description
// with a connection service decides the matter even if another location failed; without one, a
// single failure gives notDescribed, because the failed location might have offered the service;
// only when the router was described and nothing failed is offersNoConnectionService reported.
// Devices elsewhere, or with no host, count for nothing.
TEST(DefaultRouterFinding, JudgesOnlyTheDevicesAtTheRoutersAddress) {
    auto gateway = recordedDescription("igd2");
    // The same description with its services removed, so the gateway and bare cases differ in
    // nothing but the service list.
    auto bare = gateway;
    bare.serviceLocations.clear();
    DescribedDeviceOutcomes::NotFetched notFetched;
    struct Case {
        const char* label;
        std::vector<DescribedDevice> devices;
        Finding expected;
    } cases[] = {
        {"nobody", {}, Finding::notHeard},
        {"only another host", {deviceAt("192.168.1.9", gateway)}, Finding::notHeard},
        {"a location that is no URL", {deviceAt(std::nullopt, gateway)}, Finding::notHeard},
        {"the router's gateway", {deviceAt("192.168.1.1", notFetched), deviceAt("192.168.1.1", gateway)},
         Finding::offersConnectionService},
        {"described without a connection service", {deviceAt("192.168.1.1", bare)}, Finding::offersNoConnectionService},
        {"one router location failed", {deviceAt("192.168.1.1", bare), deviceAt("192.168.1.1", notFetched)},
         Finding::notDescribed},
        {"failed, with a gateway elsewhere",
         {deviceAt("192.168.1.1", DescribedDeviceOutcomes::HTTPStatus{404}), deviceAt("192.168.1.9", gateway)},
         Finding::notDescribed},
    };
    for (const auto& c : cases) EXPECT_EQ(defaultRouterFinding(c.devices, gatewayAddress), c.expected) << c.label;
}

// Keeps the location an answer claims apart from the address the answer came from. The ordering
// test depends on the two disagreeing, as when another host announces the router's URL.
SSDPResponder responder(const std::string& location, const std::string& source) {
    SSDPResponse response{200, location, "upnp:rootdevice", std::nullopt, std::nullopt, std::nullopt};
    return SSDPResponder{response, address(source), {}};
}

// Priority goes by the host in the location, and the sender only orders locations within it:
// rootDesc.xml is heard third but comes from the router itself, so it precedes relayed.xml, heard
// second from 192.168.1.9. The upper-case HTTP spelling merges with the lower-case one. Text that
// is no URL gets no priority even when the router sent it, and is listed once for its two senders.
TEST(OrderedLocations, TheRoutersOwnFirstThenTheRoutersFromElsewhereThenTheRest) {
    auto ordered = orderedLocations(
        {
            responder("http://192.168.1.9:80/a.xml", "192.168.1.9"),
            responder("http://192.168.1.1:80/relayed.xml", "192.168.1.9"),
            responder("http://192.168.1.1:5000/rootDesc.xml", "192.168.1.1"),
            responder("HTTP://192.168.1.1:5000/rootDesc.xml", "192.168.1.9"),
            responder("not a url", "192.168.1.1"),
            responder("not a url", "192.168.1.9"),
        },
        gatewayAddress);
    EXPECT_EQ(ordered.priority,
              (std::vector<std::string>{"http://192.168.1.1:5000/rootDesc.xml", "http://192.168.1.1:80/relayed.xml"}));
    EXPECT_EQ(ordered.other, (std::vector<std::string>{"http://192.168.1.9:80/a.xml", "not a url"}));
}

TEST(IGDDiscovery, DescribesNothingWithoutTimeAndRefusesWhatIsNoURL) {
    testing::PeerThread loop;
    runtime::VirtualClock virtualClock;
    IGDDiscovery discovery(testing::homeLink(), virtualClock.clock());
    // With no time at all, describe() has to settle its outcome before any request, so this test
    // needs no HTTP server.
    discovery.budget = runtime::Clock::duration::zero();
    // 24 characters of URL plus 300 of padding make 324, well over the 120 that describe() keeps
    // in the device's location.
    auto longLocation = "http://192.168.1.1:5000/" + std::string(300, 'x');
    auto late = testing::awaitOn(loop.executor(), discovery.describe(longLocation));
    EXPECT_EQ(late.outcome, DescribedDevice::Outcome(DescribedDeviceOutcomes::NotFetched{}));
    EXPECT_EQ(late.location, longLocation.substr(0, 120));
    // The host is still read from a location that was not fetched, which lets the finding count
    // this device as one of the router's.
    EXPECT_EQ(late.host, gatewayAddress);

    // The budget is still zero here, yet the outcome is a refusal and not NotFetched: the form of
    // the location is judged ahead of the time left.
    auto notURL = testing::awaitOn(loop.executor(), discovery.describe("rootDesc.xml"));
    EXPECT_EQ(notURL.outcome, DescribedDevice::Outcome(
                                  DestinationRefusal{DestinationRefusal::Kind::notLiteralHTTP, "rootDesc.xml", {}}));
    EXPECT_FALSE(notURL.host);
}

/// The router's HTTP side: the recorded IGD:2 description and status answers.
testing::ScriptedRouter::Script recordedGateway() {
    return [](int connection) {
        auto request = testing::readRequest(connection);
        // A GET is taken as the description request and a POST is told apart by its SOAP action.
        // Whatever else arrives gets the external address answer, so a new kind of probe would
        // need its own branch here.
        std::string answer = request.starts_with("GET ") ? "igd2-rootDesc.http"
                             : request.find("#GetStatusInfo") != std::string::npos ? "status.http"
                                                                                    : "external-address.http";
        testing::writeAll(connection, testing::recordedBytes(answer));
    };
}

/// The router's namespace behind this test's own, with a link approved to it
/// and a virtual clock; made inside the scratch network.
struct ScratchDiscovery {
    // Member order matters: the link is approved on the loop's executor during construction, so
    // the loop must be declared before it.
    testing::ScratchRouterNamespace router;
    testing::PeerThread loop;
    runtime::VirtualClock virtualClock;
    ApprovedLink link = testing::approveScratchLink(loop.executor());

    /// The report of `discovery` run while `ssdp` answers the search.
    IGDDiscoveryReport discovered(const testing::DoublingGateway& ssdp, const IGDDiscovery& discovery) {
        // The run is spawned first so that its search is under way when the gateway answers.
        // Awaiting its value through a future then blocks this thread until the report is ready,
        // which also keeps the caller's discovery, passed by reference, alive for the whole run.
        auto run = runtime::spawn(loop.executor(), discovery.run());
        ssdp.answerBothRounds(virtualClock);
        return runtime::asio::co_spawn(loop.executor(), run.value(), runtime::asio::use_future).get();
    }
};

TEST(IGDDiscovery, FindsTheRoutersGatewayOverTheLink) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        ScratchDiscovery scratch;
        testing::DoublingGateway ssdp(scratch.router);
        testing::ScriptedRouter http(scratch.router, testing::routerPort, recordedGateway());

        IGDDiscovery discovery(scratch.link, scratch.virtualClock.clock());
        auto report = scratch.discovered(ssdp, discovery);

        // One responder for each of the five search targets; they share a location, so the five
        // collapse into the one described device checked next.
        EXPECT_EQ(report.search.responders.size(), 5u);
        ASSERT_EQ(report.devices.size(), 1u) << "one location for all five targets";
        EXPECT_EQ(report.devices[0].location, "http://10.77.0.1:5000/rootDesc.xml");
        ASSERT_TRUE(report.devices[0].deviceDescription());
        EXPECT_EQ(report.defaultRouter, Finding::offersConnectionService);
        ASSERT_EQ(report.candidates.size(), 1u);
        // The status is optional because a probe can fail, so it is tested before it is read.
        EXPECT_TRUE(report.candidates[0].status && report.candidates[0].status->isConnected());
        ASSERT_TRUE(report.gateway);
        EXPECT_EQ(report.gateway->identity.udn, "uuid:3f0c9a52-77a1-4d5e-9b0e-6c0a1d2e7701");
        EXPECT_EQ(report.gateway->identity.control, HTTPEndpoint::absolute("http://10.77.0.1:5000/ctl/IPConn"));
        EXPECT_EQ(report.gateway->identity.serviceType, UPnPServiceType(UPnPServiceType::Kind::wanIPConnection, 2));
        EXPECT_EQ(report.gateway->selection.preference, IGDPreference::connectedPublic);
        ASSERT_TRUE(report.gateway->firewall);
        EXPECT_EQ(report.gateway->firewall->control.endpoint, HTTPEndpoint::absolute("http://10.77.0.1:5000/ctl/IP6FCtl"));

        // A location off the link is refused and never fetched.
        auto offLink = discovery.describe("http://10.78.0.1:5000/rootDesc.xml");
        // The coroutine object can only be moved, and nothing is requested until it is awaited on
        // the loop.
        auto refused = testing::awaitOn(scratch.loop.executor(), std::move(offLink));
        EXPECT_EQ(refused.outcome, DescribedDevice::Outcome(
                                       DestinationRefusal{DestinationRefusal::Kind::offLink, {}, address("10.78.0.1")}));
        EXPECT_EQ(refused.host, address("10.78.0.1"));
    });
}

// The port in these two URLs has to match testing::routerPort, where the scripted routers listen,
// or the descriptions could not be fetched.
const std::string routerLocation = "http://10.77.0.1:5000/rootDesc.xml";
const std::string otherLocation = "http://10.77.0.5:5000/rootDesc.xml";

/// A described root device that offers no service at all.
testing::ScriptedRouter::Script bareDevice() {
    // The device type claims to be an Internet gateway, yet there is no service list. The router
    // is therefore described successfully but offers nothing to connect through, unlike a router
    // whose description failed.
    return [](int connection) {
        testing::readRequest(connection);
        std::string body =
            "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
            "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:2</deviceType>"
            "<UDN>uuid:bare</UDN></device></root>";
        testing::writeAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body);
    };
}

/// `script`, counting the connections it serves.
testing::ScriptedRouter::Script counted(std::atomic<int>& connections, testing::ScriptedRouter::Script script) {
    // The counter is captured by reference and must outlive the router running the script, so
    // tests declare it before the ScriptedRouter. It goes up before the script runs, so a
    // connection counts even while its answer is held back. With scripts that serve one request
    // per connection, the count equals the number of requests.
    return [&connections, script = std::move(script)](int connection) {
        ++connections;
        script(connection);
    };
}

// Both cases have the same two devices on the link and change only what the router describes. In
// the second case the router is described without a connection service, and only then is the
// neighbour fetched and chosen.
TEST(IGDDiscovery, OtherDevicesAreDescribedOnlyWhenTheRouterOffersNoConnectionService) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    struct Case {
        const char* label;
        bool routerIsGateway;
    } cases[] = {{"the router offers a connection service", true}, {"the router describes none", false}};
    for (const auto& c : cases) {
        testing::inScratchNetwork([&] {
            ScratchDiscovery scratch;
            // The second host must exist on the router's side before a ScriptedRouter can listen
            // on its address.
            scratch.router.addHost("10.77.0.5");
            // The router's own location is heard first, the other device's after it.
            testing::DoublingGateway ssdp(scratch.router, {routerLocation, otherLocation});
            std::atomic<int> routerFetches{0};
            std::atomic<int> otherFetches{0};
            auto routerScript = counted(routerFetches, c.routerIsGateway ? recordedGateway() : bareDevice());
            auto otherScript = counted(otherFetches, recordedGateway());
            testing::ScriptedRouter routerHTTP(scratch.router, testing::routerPort, routerScript);
            testing::ScriptedRouter otherHTTP(scratch.router, testing::routerPort, otherScript, "10.77.0.5");

            IGDDiscovery discovery(scratch.link, scratch.virtualClock.clock());
            auto report = scratch.discovered(ssdp, discovery);

            // Two locations announced for five targets each make ten responders, in both cases, so
            // the difference below comes from the descriptions and not from what was heard.
            EXPECT_EQ(report.search.responders.size(), 10u) << c.label << ": both devices heard";
            ASSERT_FALSE(report.devices.empty()) << c.label;
            EXPECT_EQ(report.devices[0].location, routerLocation) << c.label;
            EXPECT_TRUE(report.devices[0].deviceDescription()) << c.label;
            ASSERT_TRUE(report.gateway) << c.label;
            if (c.routerIsGateway) {
                EXPECT_EQ(report.defaultRouter, Finding::offersConnectionService) << c.label;
                EXPECT_EQ(report.devices.size(), 1u) << c.label;
                // The counter shows that the neighbour was never contacted, which its absence from
                // the report alone would not prove.
                EXPECT_EQ(otherFetches, 0) << c.label;
                EXPECT_EQ(report.gateway->identity.control, HTTPEndpoint::absolute("http://10.77.0.1:5000/ctl/IPConn"))
                    << c.label;
            } else {
                EXPECT_EQ(report.defaultRouter, Finding::offersNoConnectionService) << c.label;
                // One connection is the description request. A status or address probe would have
                // raised the count.
                EXPECT_EQ(routerFetches, 1) << c.label << ": the router is described, never probed";
                // The other devices follow the router's in the report.
                ASSERT_EQ(report.devices.size(), 2u) << c.label;
                EXPECT_EQ(report.devices[1].location, otherLocation) << c.label;
                EXPECT_EQ(report.devices[1].host, testing::address("10.77.0.5")) << c.label;
                EXPECT_TRUE(report.devices[1].deviceDescription()) << c.label;
                ASSERT_EQ(report.candidates.size(), 1u) << c.label;
                // Both hosts can serve the same recording, so the UDN cannot tell them apart; the
                // address in the control URL shows that the neighbour was picked.
                EXPECT_EQ(report.gateway->identity.control, HTTPEndpoint::absolute("http://10.77.0.5:5000/ctl/IPConn"))
                    << c.label;
                EXPECT_EQ(report.gateway->identity.udn, "uuid:3f0c9a52-77a1-4d5e-9b0e-6c0a1d2e7701") << c.label;
            }
        });
    }
}

// The router announces two locations but only one description is allowed. The second is reported
// as a device that was not fetched, rather than dropped, so a reader of the report can see that
// something was left out.
TEST(IGDDiscovery, OneDeviceStandsForTheRoutersLocationsBeyondTheCap) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        ScratchDiscovery scratch;
        // 22 characters of URL, 200 of padding and 4 of suffix make 226, beyond the 120 that
        // describe() keeps. The run reports this location without shortening it.
        auto longLocation = "http://10.77.0.1:5000/" + std::string(200, 'x') + ".xml";
        testing::DoublingGateway ssdp(scratch.router, {routerLocation, longLocation});
        std::atomic<int> fetches{0};
        testing::ScriptedRouter http(scratch.router, testing::routerPort, counted(fetches, recordedGateway()));

        IGDDiscovery discovery(scratch.link, scratch.virtualClock.clock());
        discovery.maximumDescriptions = 1;
        auto report = scratch.discovered(ssdp, discovery);

        EXPECT_EQ(report.search.responders.size(), 10u);
        ASSERT_EQ(report.devices.size(), 2u);
        EXPECT_EQ(report.devices[0].location, routerLocation);
        EXPECT_TRUE(report.devices[0].deviceDescription());
        EXPECT_EQ(report.devices[1].location, longLocation) << "kept whole";
        EXPECT_EQ(report.devices[1].host, testing::address("10.77.0.1"));
        EXPECT_EQ(report.devices[1].outcome, DescribedDevice::Outcome(DescribedDeviceOutcomes::NotFetched{}));
        // The unfetched second location does not weaken the finding, since a description with a
        // connection service outranks it.
        EXPECT_EQ(report.defaultRouter, Finding::offersConnectionService);
        EXPECT_TRUE(report.gateway);
        EXPECT_EQ(fetches, 3) << "one description, then the two probes";
    });
}

TEST(IGDDiscovery, ABudgetSpentMidWayLeavesTheRestUnasked) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    struct Case {
        const char* label;
        bool holdDescription;  // else the status request is held
    } cases[] = {{"spent on a description", true}, {"spent on the status probe", false}};
    for (const auto& c : cases) {
        testing::inScratchNetwork([&] {
            ScratchDiscovery scratch;
            // The second location is there only to be left over: the held first description uses
            // up the budget, so the second must come back as NotFetched.
            auto locations = c.holdDescription
                                 ? std::vector<std::string>{routerLocation, "http://10.77.0.1:5000/second.xml"}
                                 : std::vector<std::string>{routerLocation};
            testing::DoublingGateway ssdp(scratch.router, locations);
            std::atomic<int> held{0};
            // Holds the first request of the held kind unanswered; describes itself otherwise.
            testing::ScriptedRouter http(scratch.router, testing::routerPort, [&](int connection) {
                // The comparison selects which kind of request is held. With holdDescription true,
                // a GET matches and hangs; with it false, a GET is answered and the status
                // request, which is not a GET, hangs instead.
                if (testing::readRequest(connection).starts_with("GET ") == c.holdDescription) {
                    ++held;
                    // Blocks until the discovery closes its end, so the script returns once the
                    // request has been given up.
                    testing::drainUntilClosed(connection);
                    return;
                }
                testing::writeAll(connection, testing::recordedBytes("igd2-rootDesc.http"));
            });

            IGDDiscovery discovery(scratch.link, scratch.virtualClock.clock());
            discovery.budget = std::chrono::seconds(2);
            // One request at a time keeps the second location from being started alongside the
            // held one; otherwise it too would time out instead of staying unfetched.
            discovery.concurrency = 1;
            auto run = runtime::spawn(scratch.loop.executor(), discovery.run());
            ssdp.answerBothRounds(scratch.virtualClock);
            while (held == 0) std::this_thread::yield();
            // The held request shows that the router was reached, and the sleeper shows that a
            // timer is waiting on the clock. Advancing before the timer is set would leave it
            // counting from the later time, and the run would never finish.
            testing::waitUntilSleeping(scratch.virtualClock);
            scratch.virtualClock.advance(std::chrono::seconds(2));
            auto finished = runtime::asio::co_spawn(scratch.loop.executor(), run.value(), runtime::asio::use_future);
            auto report = finished.get();

            EXPECT_EQ(held, 1) << c.label << ": nothing asked after the budget";
            if (c.holdDescription) {
                ASSERT_EQ(report.devices.size(), 2u) << c.label;
                auto* failed = std::get_if<HTTPChannelError>(&report.devices[0].outcome);
                ASSERT_TRUE(failed) << c.label;
                // A request in flight when the budget ends reports a timeout, while one that had
                // not begun reports NotFetched.
                EXPECT_EQ(failed->reason.kind, HTTPChannelReason::Kind::timedOut) << c.label;
                EXPECT_EQ(report.devices[1].outcome, DescribedDevice::Outcome(DescribedDeviceOutcomes::NotFetched{}))
                    << c.label;
                EXPECT_EQ(report.defaultRouter, Finding::notDescribed) << c.label;
                EXPECT_TRUE(report.candidates.empty()) << c.label;
                EXPECT_FALSE(report.gateway) << c.label;
            } else {
                ASSERT_EQ(report.devices.size(), 1u) << c.label;
                EXPECT_TRUE(report.devices[0].deviceDescription()) << c.label;
                ASSERT_EQ(report.candidates.size(), 1u) << c.label;
                EXPECT_FALSE(report.candidates[0].status) << c.label << ": the status request ran out of time";
                EXPECT_FALSE(report.candidates[0].externalAddress) << c.label << ": the address was never asked";
                // Still the gateway, ranked as one whose status is unknown.
                ASSERT_TRUE(report.gateway) << c.label;
                EXPECT_EQ(report.gateway->selection.preference, IGDPreference::disconnected) << c.label;
            }
        });
    }
}

// Cancelling must not leave sockets behind, so the test compares the process's open sockets before
// the run and after it has joined.
TEST(IGDDiscovery, ACancelledRunEndsOnlyAfterEveryDescriptionItStartedHasClosed) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        ScratchDiscovery scratch;
        testing::DoublingGateway ssdp(scratch.router, {routerLocation, "http://10.77.0.1:5000/second.xml"});
        std::atomic<int> held{0};
        std::atomic<bool> released{false};
        // Holds each description request unanswered until the test lets go; the
        // second waits in the listener's backlog meanwhile.
        testing::ScriptedRouter http(scratch.router, testing::routerPort, [&](int connection) {
            testing::readRequest(connection);
            ++held;
            while (!released) std::this_thread::yield();
            testing::drainUntilClosed(connection);
        });
        // Counted after the gateway and the HTTP listener exist, so their sockets belong to the
        // baseline.
        auto socketsBefore = testing::openSocketCount();

        IGDDiscovery discovery(scratch.link, scratch.virtualClock.clock());
        // Lets both descriptions be in flight together, so the cancellation has two connections to
        // close.
        discovery.concurrency = 2;
        auto run = runtime::spawn(scratch.loop.executor(), discovery.run());
        ssdp.answerBothRounds(scratch.virtualClock);
        while (held == 0) std::this_thread::yield();
        run.cancel();
        // Joining waits for the task to end without asking it for a report. Counting right after
        // cancel() could still see connections that were being closed.
        runtime::asio::co_spawn(scratch.loop.executor(), run.join(), runtime::asio::use_future).get();

        // Only the router's end of the held request is open: both of the
        // discovery's connections closed before its run ended.
        EXPECT_EQ(testing::openSocketCount(), socketsBefore + 1);
        // Must come after the count, since the script may then close its socket, and before the
        // router goes out of scope, since the script spins until this is set.
        released = true;
    });
}

}  // namespace
}  // namespace vantely
