// The IPv6 pinhole controller against a scripted firewall service over a link
// of the test's own, and the renewal time of a pinhole.

#include <gtest/gtest.h>

#include <sstream>

#include "UPnPProvider/UPnPPinholeController.hpp"
#include "tests/UPnPProvider/LinkFixture.hpp"
#include "tests/UPnPProvider/ScriptedGateway.hpp"

namespace vantely {
namespace {

using testing::GatewayScript;
using testing::ScriptedGateway;

// The scripted answers name this service and version, so it has to agree with the firewall service
// type that the bench puts into its gateway.
constexpr const char* firewallService = "WANIPv6FirewallControl:1";

testing::ScriptedAnswer firewallSuccess(const std::string& action, const std::string& arguments = "") {
    return testing::succeeding(action, firewallService, arguments);
}
// Both flags are written as 1 or 0. They are independent: a firewall can be enabled and still not
// allow inbound pinholes, and the controller reports the two cases differently.
testing::ScriptedAnswer firewallState(bool enabled, bool allowed) {
    return firewallSuccess("GetFirewallStatus", std::string("<FirewallEnabled>") + (enabled ? "1" : "0") +
                                                    "</FirewallEnabled><InboundPinholeAllowed>" +
                                                    (allowed ? "1" : "0") + "</InboundPinholeAllowed>");
}
testing::ScriptedAnswer uniqueID(const std::string& value) {
    return firewallSuccess("AddPinhole", "<UniqueID>" + value + "</UniqueID>");
}
// The default lease of an hour sets the times used below: half of it is 1800 s, and the expiry
// test steps to one nanosecond before 3600 s.
UPnPPinholeRequest pinholeRequest(std::uint32_t lease = 3600) {
    return UPnPPinholeRequest{testing::address("2a0e:7700:77::20"), 41000, TransportProtocol::tcp, lease};
}

// Puts a controller and a scripted router on the same link, loop and virtual clock, all taken from
// the base. Time moves only when a test advances the clock, so instants can be compared exactly.
struct PinholeBench : testing::ChannelBench {
    UPnPGateway gateway(bool withFirewall = true) const {
        PinnedEndpoint control = pinned();
        UPnPServiceType connection(UPnPServiceType::Kind::wanIPConnection, 2);
        UPnPServiceType firewall(UPnPServiceType::Kind::wanIPv6FirewallControl, 1);
        // The gateway's identity names the WAN connection service, while the controller made from
        // it identifies itself by the firewall service. Pinholes built by hand must therefore take
        // their router from the controller, not from here.
        IGDIdentity identity{"uuid:gateway", control.endpoint, connection, link.interface().index};
        // This local hides the constant of the same name. It stays empty when the bench is asked
        // for a gateway without a firewall, and no controller can be made from such a gateway.
        std::optional<PinnedService> firewallService;
        if (withFirewall) firewallService = PinnedService{firewall, control};
        return UPnPGateway{identity, DeviceDescription{control.endpoint, control.endpoint, {}, std::nullopt, {}},
                           PinnedService{connection, control}, firewallService,
                           IGDSelection{IGDCandidate{identity, true, std::nullopt, std::nullopt},
                                        IGDPreference::connectedPublic, std::nullopt}};
    }
    UPnPPinholeController controller() const {
        // Each call makes a new controller, so whatever a test carries from one step to the next
        // is held in the pinhole value and not in the controller.
        return UPnPPinholeController::make(gateway(), link, std::chrono::seconds(5), virtualClock.clock()).value();
    }
    /// The result of `open`; `journaled` counts the journal calls.
    UPnPPinholeResult open(const UPnPPinholeRequest& request, std::shared_ptr<int> journaled,
                           bool journalFails = false) {
        // The call is counted before the failure is thrown, so a failing journal still shows as
        // one call. The co_return makes the lambda a coroutine, whose body runs only once the
        // controller awaits it.
        UPnPPinholeJournal journal = [journaled, journalFails](UPnPPinholeRequest) -> runtime::asio::awaitable<void> {
            ++*journaled;
            if (journalFails) throw UPnPJournalFailure({"disk full"});
            co_return;
        };
        // The controller is a temporary that lasts until the end of this statement, so the
        // operation has to be awaited to its result here and not handed on.
        return testing::awaitOn(loop.executor(), controller().open(request, journal));
    }
};

TEST(UPnPPinholeController, OpensRenewsAndClosesAPinhole) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        PinholeBench bench;
        // A gateway without the firewall service yields no controller at all, rather than one
        // whose operations fail later.
        EXPECT_FALSE(UPnPPinholeController::make(bench.gateway(false), bench.link, std::chrono::seconds(5),
                                                 bench.virtualClock.clock()));
        auto controller = bench.controller();
        EXPECT_EQ(controller.identity().serviceType, UPnPServiceType(UPnPServiceType::Kind::wanIPv6FirewallControl, 1));
        auto journaled = std::make_shared<int>(0);
        std::optional<UPnPPinhole> pinhole;
        {
            // Opening asks for the firewall status, then the outbound timeout, then adds the
            // pinhole. The timeout is optional: error 401 leaves it empty and the opening goes on.
            ScriptedGateway gateway(bench.router, {firewallState(true, true),
                                                   testing::failing("GetOutboundPinholeTimeout", 401), uniqueID("7")});
            auto result = bench.open(pinholeRequest(), journaled);
            // A failed ASSERT leaves only this lambda, which is enough because everything that
            // reads the pinhole follows inside it.
            ASSERT_EQ(result.kind, UPnPPinholeResult::Kind::opened) << caseName(result.failure.kind);
            pinhole = result.pinhole;
            EXPECT_EQ(pinhole->id.value(), 7);
            EXPECT_FALSE(pinhole->outboundTimeout);
            EXPECT_EQ(pinhole->updatedAt, bench.virtualClock.now());
            EXPECT_EQ(*journaled, 1);
            EXPECT_TRUE(gateway.finished());
        }
        // Half the lease has passed, so the pinhole is still valid and the renewal is really sent.
        bench.virtualClock.advance(std::chrono::seconds(1800));
        {
            ScriptedGateway gateway(bench.router,
                                    {firewallSuccess("UpdatePinhole"), testing::failing("UpdatePinhole", 704)});
            auto renewal = testing::awaitOn(bench.loop.executor(), controller.renew(*pinhole));
            ASSERT_EQ(renewal.kind, UPnPPinholeRenewal::Kind::renewed);
            // A renewal returns a new pinhole whose time restarts at the current instant; the one
            // passed in keeps its old time. The test has to store the result, or later calls would
            // count from the opening.
            EXPECT_EQ(renewal.pinhole->updatedAt, pinhole->updatedAt + std::chrono::seconds(1800));
            pinhole = renewal.pinhole;
            // Error 704 means that the router no longer knows the pinhole, so the renewal reports
            // it lost instead of failed.
            EXPECT_EQ(testing::awaitOn(bench.loop.executor(), controller.renew(*pinhole)).kind,
                      UPnPPinholeRenewal::Kind::lost);
        }
        // The same 704 is no failure when closing, since the pinhole is gone as wanted. Closing
        // leaves the caller's value unchanged, so one pinhole can be closed three times to meet
        // the three answers.
        ScriptedGateway gateway(bench.router, {testing::failing("DeletePinhole", 704), firewallSuccess("DeletePinhole"),
                                               testing::failing("DeletePinhole", 606)});
        EXPECT_EQ(testing::awaitOn(bench.loop.executor(), controller.close(*pinhole)).kind,
                  UPnPPinholeDeletion::Kind::alreadyAbsent);
        EXPECT_EQ(testing::awaitOn(bench.loop.executor(), controller.close(*pinhole)).kind,
                  UPnPPinholeDeletion::Kind::deleted);
        auto refused = testing::awaitOn(bench.loop.executor(), controller.close(*pinhole));
        EXPECT_EQ(refused.failure.kind, UPnPPinholeFailure::Kind::permissionDenied);
    });
}

TEST(UPnPPinholeController, OpenChecksTheFirewallJournalsAndJudgesTheAdd) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    // One run of open: the router's answers in order and what must come of them. The failure is
    // compared only when the result is failed, so the other rows leave it empty.
    struct Row {
        const char* name;
        GatewayScript script;
        UPnPPinholeRequest request;
        UPnPPinholeResult::Kind result;
        UPnPPinholeFailure::Kind failure;
        int journalCalls;
        bool journalFails = false;
    };
    auto timeout = firewallSuccess("GetOutboundPinholeTimeout", "<OutboundPinholeTimeout>120</OutboundPinholeTimeout>");
    auto ready = firewallState(true, true);
    // The scripts show how far each case gets. A closed firewall stops before the journal, hence 0
    // calls. A lease of 0 or 86401 s, one second over a day, is refused only after the journal was
    // called, but before AddPinhole. The identifier 70000 exceeds 65535 although the router
    // reported success, so the pinhole may exist and the result is uncertain rather than failed.
    std::vector<Row> rows{
        {"disabled", {firewallState(false, true)}, pinholeRequest(), UPnPPinholeResult::Kind::firewallDisabled, {}, 0},
        {"inbound not allowed",
         {firewallState(true, false)},
         pinholeRequest(),
         UPnPPinholeResult::Kind::failed,
         UPnPPinholeFailure::Kind::inboundPinholesNotAllowed,
         0},
        {"status refused",
         {testing::failing("GetFirewallStatus", 501)},
         pinholeRequest(),
         UPnPPinholeResult::Kind::failed,
         UPnPPinholeFailure::Kind::statusUnavailable,
         0},
        {"journal fails",
         {ready, timeout},
         pinholeRequest(),
         UPnPPinholeResult::Kind::failed,
         UPnPPinholeFailure::Kind::notJournaled,
         1,
         true},
        {"lease 0",
         {ready, timeout},
         pinholeRequest(0),
         UPnPPinholeResult::Kind::failed,
         UPnPPinholeFailure::Kind::invalidRequest,
         1},
        {"lease above a day",
         {ready, timeout},
         pinholeRequest(86401),
         UPnPPinholeResult::Kind::failed,
         UPnPPinholeFailure::Kind::invalidRequest,
         1},
        {"not authorized",
         {ready, timeout, testing::failing("AddPinhole", 606)},
         pinholeRequest(),
         UPnPPinholeResult::Kind::failed,
         UPnPPinholeFailure::Kind::permissionDenied,
         1},
        {"space exhausted",
         {ready, timeout, testing::failing("AddPinhole", 701)},
         pinholeRequest(),
         UPnPPinholeResult::Kind::failed,
         UPnPPinholeFailure::Kind::routerFault,
         1},
        {"identifier beyond 16 bits",
         {ready, timeout, uniqueID("70000")},
         pinholeRequest(),
         UPnPPinholeResult::Kind::uncertain,
         {},
         1},
        {"opened with an outbound timeout",
         {ready, timeout, uniqueID("9")},
         pinholeRequest(),
         UPnPPinholeResult::Kind::opened,
         {},
         1},
    };
    testing::inScratchNetwork([&] {
        PinholeBench bench;
        // The bench is shared by the rows, but each gets a fresh scripted gateway and journal
        // counter, so no answer or count carries over.
        for (const auto& row : rows) {
            ScriptedGateway gateway(bench.router, row.script);
            auto journaled = std::make_shared<int>(0);
            auto result = bench.open(row.request, journaled, row.journalFails);
            EXPECT_EQ(result.kind, row.result) << row.name;
            if (result.kind == UPnPPinholeResult::Kind::failed) {
                EXPECT_EQ(result.failure.kind, row.failure) << row.name;
            }
            if (result.kind == UPnPPinholeResult::Kind::opened) {
                EXPECT_EQ(result.pinhole->outboundTimeout, 120u);
            }
            // An uncertain result hands back the request, as there is no usable identifier by
            // which the pinhole could be renewed or closed.
            if (result.kind == UPnPPinholeResult::Kind::uncertain) {
                EXPECT_EQ(result.request, row.request);
            }
            EXPECT_EQ(*journaled, row.journalCalls) << row.name;
            EXPECT_TRUE(gateway.finished()) << row.name;
            // Comparing the count catches a request beyond the script. In the row whose journal
            // fails, exactly two actions may arrive, which proves that nothing is added before it
            // has been journaled.
            EXPECT_EQ(gateway.actions().size(), row.script.size()) << row.name << ": no AddPinhole unless scripted";
        }
    });
}

TEST(UPnPPinholeController, SendsNothingForAnExpiredOrForeignPinhole) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        PinholeBench bench;
        auto controller = bench.controller();
        UPnPPinhole pinhole{controller.identity(), UPnPPinholeID(7), pinholeRequest(), std::nullopt,
                            bench.virtualClock.now()};
        auto foreign = pinhole;
        // The interface index alone makes the router a different one, even with the same device
        // name, address and service.
        foreign.router.interfaceIndex += 1;
        // A single answer is scripted for five calls, because four of them must be refused before
        // anything is sent.
        ScriptedGateway gateway(bench.router, {firewallSuccess("UpdatePinhole")});
        auto wrong = testing::awaitOn(bench.loop.executor(), controller.renew(foreign));
        EXPECT_EQ(wrong.failure.kind, UPnPPinholeFailure::Kind::wrongRouter);
        EXPECT_EQ(testing::awaitOn(bench.loop.executor(), controller.close(foreign)).failure.kind,
                  UPnPPinholeFailure::Kind::wrongRouter);

        // One nanosecond before the end the lease still counts as running. The renewed pinhole is
        // dropped on purpose: the original keeps its old time, so one more nanosecond brings it to
        // exactly 3600 s, where it is already expired.
        bench.virtualClock.advance(std::chrono::seconds(3600) - std::chrono::nanoseconds(1));
        EXPECT_EQ(testing::awaitOn(bench.loop.executor(), controller.renew(pinhole)).kind,
                  UPnPPinholeRenewal::Kind::renewed);
        bench.virtualClock.advance(std::chrono::nanoseconds(1));
        EXPECT_EQ(testing::awaitOn(bench.loop.executor(), controller.renew(pinhole)).kind,
                  UPnPPinholeRenewal::Kind::expired);
        EXPECT_EQ(testing::awaitOn(bench.loop.executor(), controller.close(pinhole)).kind,
                  UPnPPinholeDeletion::Kind::expired);
        EXPECT_EQ(gateway.actions(), std::vector<std::string>{"UpdatePinhole"});
    });
}

TEST(UPnPPinhole, IsRenewedAtHalfItsShorterIntervalButNotAtTheLeasesEnd) {
    struct Row {
        std::uint32_t lease;
        std::optional<std::uint32_t> outboundTimeout;
        std::chrono::seconds due;
    };
    // The interval is the lease or the outbound timeout, whichever is shorter, and a timeout of 0
    // is ignored. With 3600 s and 120 s, half of 120 gives 60 s. A 40 s lease has half 20 s,
    // raised to 30 s; for 20 s, 30 would pass the end, so it is due 5 s before it, at 15 s.
    std::vector<Row> rows{{3600, std::nullopt, std::chrono::seconds(1800)},
                          {3600, 120, std::chrono::seconds(60)},
                          {3600, 0, std::chrono::seconds(1800)},
                          {40, std::nullopt, std::chrono::seconds(30)},
                          {20, std::nullopt, std::chrono::seconds(15)}};
    IGDIdentity router{"uuid:gateway", HTTPEndpoint::make(testing::address("10.77.0.1"), 5000, "/ctl").value(),
                       UPnPServiceType(UPnPServiceType::Kind::wanIPv6FirewallControl, 1), 3};
    runtime::ContinuousInstant at{std::chrono::seconds(100)};
    for (const auto& row : rows) {
        UPnPPinhole pinhole{router, UPnPPinholeID(1), pinholeRequest(row.lease), row.outboundTimeout, at};
        EXPECT_EQ(pinhole.renewalDue(), at + row.due) << row.lease;
        // The outbound timeout brings only the renewal forward. In the second row that is due at
        // 160 s, while the expiry stays at 100 + 3600 = 3700 s.
        EXPECT_EQ(pinhole.requestedExpiry(), at + std::chrono::seconds(row.lease));
    }
    std::ostringstream printed;
    // Streaming an identifier gives a fixed text, so the number does not reach logs or test
    // messages; it has to be asked for with value().
    printed << UPnPPinholeID(4242);
    EXPECT_EQ(printed.str(), "pinhole(redacted)");
}

}  // namespace
}  // namespace vantely
