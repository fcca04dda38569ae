// Control actions over a link of the test's own, answered by scripted routers
// with what the lab's router daemon sent (tests/UPnPCore/data).

#include <gtest/gtest.h>

#include "UPnPCore/UPnPConnectionActions.hpp"
#include "UPnPCore/UPnPFirewallActions.hpp"
#include "UPnPProvider/UPnPControlClient.hpp"
#include "tests/UPnPCore/RecordedRouter.hpp"
#include "tests/UPnPProvider/ChannelBench.hpp"

namespace vantely {
namespace {

using testing::ChannelBench;
using testing::ScriptedRouter;

// Runs single control actions through a UPnPControlClient against a scripted router on the test's
// own link and checks what comes back. The helper builds a fresh client for each call, bound to a
// pinned port of the bench's router, so a test picks its peer by the port alone. One test expects
// decoded responses and SOAP faults as ordinary outcomes. The other expects thrown failures and
// checks that each tells whether the request may have reached the router.
UPnPControlClient client(const ChannelBench& bench, std::uint16_t port = testing::routerPort) {
    return UPnPControlClient(bench.channel(), bench.pinned(port), UPnPServiceType(UPnPServiceType::Kind::wanIPConnection, 2),
                             XMLLimits::gateway());
}

TEST(UPnPControlClient, ReturnsResponsesAndFaultsAsAnswers) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        ChannelBench bench;
        {
            // The enclosing block ends this listener before the next router binds the same port.
            ScriptedRouter router(bench.router, testing::routerPort, testing::answering(testing::recordedBytes("status.http")));
            auto reply = testing::awaitOn(bench.loop.executor(), client(bench).perform(UPnPActions::GetStatusInfo{}));
            EXPECT_TRUE(std::get<UPnPActions::GetStatusInfo::Response>(reply.outcome).isConnected());
            EXPECT_EQ(reply.localAddress, testing::address("10.77.0.20"));
        }
        // A fault arrives as the reply's outcome, not as an exception, so the caller can branch on
        // its code.
        ScriptedRouter router(bench.router, testing::routerPort, testing::answering(testing::recordedBytes("fault-718.http")));
        UPnPActions::AddPortMapping mapping;
        mapping.externalPort = 41000;
        mapping.internalPort = 41000;
        mapping.internalClient = testing::address("10.77.0.20");
        mapping.leaseDuration = 1800;
        auto reply = testing::awaitOn(bench.loop.executor(), client(bench).perform(mapping));
        EXPECT_EQ(std::get<UPnPFault>(reply.outcome).code(), UPnPErrorCode::conflictInMappingEntry);
    });
}

TEST(UPnPControlClient, ErrorsSayWhetherTheRequestMayHaveArrived) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        ChannelBench bench;
        std::atomic<int> connections{0};
        {
            // Counts connections and sends nothing back; the count only has to stay at zero.
            ScriptedRouter router(bench.router, testing::routerPort, [&](int) { ++connections; });
            UPnPActions::AddPinhole noLease{{std::nullopt, 0, testing::address("2001:db8::2"), 41000, TransportProtocol::tcp}, 0};
            auto firewall = UPnPControlClient(bench.channel(), bench.pinned(),
                                              UPnPServiceType(UPnPServiceType::Kind::wanIPv6FirewallControl, 1),
                                              XMLLimits::gateway());
            auto refused = bench.failure<UPnPControlFailure>(firewall.perform(noLease));
            EXPECT_EQ(refused.kind, UPnPControlError::Kind::argument);
            EXPECT_FALSE(refused.requestMayHaveArrived());
            EXPECT_TRUE(refused.description().starts_with("argument ")) << refused.description();
        }
        // The router's thread was joined when the block closed, so the count is final here. Zero
        // shows the argument was refused before any connection was opened.
        EXPECT_EQ(connections, 0);

        // No router listens on 5001, so the connection itself fails and the request cannot have
        // been sent.
        auto unreachable = bench.failure<UPnPControlFailure>(client(bench, 5001).perform(UPnPActions::GetStatusInfo{}));
        EXPECT_EQ(unreachable.kind, UPnPControlError::Kind::transport);
        EXPECT_FALSE(unreachable.requestMayHaveArrived());
        EXPECT_TRUE(unreachable.description().ends_with(" (request not sent)")) << unreachable.description();

        // Forty unclosed elements, 120 bytes in all, nest deeper than the client's XML limits
        // allow.
        std::string deep;
        for (int level = 0; level < 40; ++level) deep += "<a>";
        // The Content-Length matches the body, so the HTTP layer succeeds and the failure comes
        // from the XML scanner. By then the router has had the request, hence
        // requestMayHaveArrived.
        ScriptedRouter router(bench.router, testing::routerPort,
                              testing::answering("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(deep.size()) +
                                                 "\r\n\r\n" + deep));
        auto unreadable = bench.failure<UPnPControlFailure>(client(bench).perform(UPnPActions::GetStatusInfo{}));
        EXPECT_EQ(unreadable.kind, UPnPControlError::Kind::response);
        EXPECT_EQ(unreadable.response.xml, XMLScanError::tooDeep);
        EXPECT_TRUE(unreadable.requestMayHaveArrived());
        EXPECT_EQ(unreadable.description(), "response xml");
    });
}

}  // namespace
}  // namespace vantely
