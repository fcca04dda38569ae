// The channel over a real TCP connection on a link of the test's own, to
// scripted routers in the namespace at its other end.

#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Runtime/VirtualClock.hpp"
#include "UPnPCore/SOAPRequest.hpp"
#include "UPnPCore/UPnPConnectionActions.hpp"
#include "UPnPProvider/HTTPChannel.hpp"
#include "tests/UPnPProvider/ChannelBench.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::ChannelBench;
using testing::ScriptedRouter;
using testing::answering;
using testing::routerPort;
using testing::silentAfterRequest;
using Kind = HTTPChannelReason::Kind;

TEST(HTTPChannel, FetchesADescriptionOverTheLinkAndPostsAnAction) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        ChannelBench bench;
        // Filled by the router's script, which stores the request before it writes the response.
        // Once an exchange has returned a response, the string is therefore set.
        std::string request;
        {
            // This answer has no Content-Length, so its body runs until the router closes the
            // connection. The inner block ends this router's lifetime before a second one takes
            // the same port.
            ScriptedRouter router(bench.router, routerPort, answering("HTTP/1.0 200 OK\r\n\r\n<root/>", &request));
            auto exchange = bench.run(bench.channel().get(bench.pinned()));
            EXPECT_EQ(exchange.response.statusCode, 200);
            EXPECT_EQ(textOf(exchange.response.body), "<root/>");
            EXPECT_EQ(exchange.localAddress, testing::address("10.77.0.20"));
        }
        EXPECT_TRUE(request.starts_with("GET /rootDesc.xml HTTP/1.1\r\n")) << request;
        // The port appears in the Host header because 5000 is not the HTTP default.
        EXPECT_NE(request.find("\r\nHost: 10.77.0.1:5000\r\n"), std::string::npos) << request;
        // Each exchange asks for the connection to be closed, so none is kept for a later request.
        EXPECT_NE(request.find("\r\nConnection: close\r\n"), std::string::npos) << request;

        // A fault arrives as a 500 exchange; the channel does not judge it.
        ScriptedRouter router(bench.router, routerPort,
                              answering("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\nfault", &request));
        auto soap = SOAPRequest::make(UPnPActions::GetStatusInfo{},
                                      UPnPServiceType(UPnPServiceType::Kind::wanIPConnection, 2));
        // The path comes from the pinned endpoint and not from the action, which is why the
        // request line below still names the description's path.
        auto exchange = bench.run(bench.channel().post(soap, bench.pinned()));
        EXPECT_EQ(exchange.response.statusCode, 500);
        EXPECT_TRUE(request.starts_with("POST /rootDesc.xml HTTP/1.1\r\n")) << request;
        EXPECT_NE(request.find("GetStatusInfo"), std::string::npos) << request;
    });
}

TEST(HTTPChannel, RefusesRedirectsAndTruncatedAnswersOnceTheRequestArrived) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        ChannelBench bench;
        // The redirect is a complete, well-formed message, so only its status can cause the
        // refusal. The last row promises 10 body bytes and delivers 3 before the close.
        struct Case {
            const char* label;
            std::string response;
            Kind kind;
        } cases[] = {
            {"a redirect", "HTTP/1.1 301 Moved\r\nLocation: http://10.77.0.9/\r\nContent-Length: 0\r\n\r\n",
             Kind::redirectRefused},
            {"closed without a byte", "", Kind::malformedResponse},
            {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", Kind::malformedResponse},
        };
        for (const auto& c : cases) {
            // A new router for each row, destroyed at the end of the iteration so that the next
            // one can use the port.
            ScriptedRouter router(bench.router, routerPort, answering(c.response));
            auto error = bench.failure<HTTPChannelFailure>(bench.channel().get(bench.pinned()));
            EXPECT_EQ(error.reason.kind, c.kind) << c.label;
            // The script had read the request before it answered or closed, so a caller must not
            // assume that the action was not carried out.
            EXPECT_TRUE(error.requestMayHaveArrived) << c.label;
        }
    });
}

TEST(HTTPChannel, ARefusedConnectionAndAnotherLinksEndpointSendNothing) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        ChannelBench bench;
        // No router is started on port 5001, so the connection itself fails and no request can
        // have left.
        auto refused = bench.failure<HTTPChannelFailure>(bench.channel().get(bench.pinned(5001)));
        EXPECT_EQ(refused.reason.kind, Kind::connectionFailed);
        EXPECT_FALSE(refused.reason.text.empty());
        EXPECT_FALSE(refused.requestMayHaveArrived);

        // Declared before the router because the script refers to it, and locals are destroyed in
        // reverse order.
        std::atomic<int> connections{0};
        ScriptedRouter router(bench.router, routerPort, [&](int) { ++connections; });
        auto elsewhere = bench.pinned();
        // Address and port still name the listening router. Only the interface index differs, so
        // the refusal can come from nothing but the comparison with the channel's link.
        elsewhere.interfaceIndex += 1;
        auto wrongLink = bench.failure<HTTPChannelFailure>(bench.channel().get(elsewhere));
        EXPECT_EQ(wrongLink.reason.kind, Kind::wrongLink);
        EXPECT_EQ(wrongLink.description(), "wrongLink (request not sent)");
        EXPECT_EQ(connections, 0);
    });
}

/// How an exchange with a router that reads the request and never answers
/// ends when `interrupt` runs once the request has arrived.
HTTPChannelError interruptedExchange(const std::function<void(ChannelBench&, runtime::Task<HTTPExchange>&)>& interrupt) {
    ChannelBench bench;
    // The script keeps a reference to this promise, so it has to outlive the router declared after
    // it.
    std::promise<void> arrived;
    ScriptedRouter router(bench.router, routerPort, silentAfterRequest(arrived));
    // The exchange runs on the loop's thread, which leaves this thread free to wait for the
    // request and then interrupt.
    auto task = runtime::spawn(bench.loop.executor(), bench.channel().get(bench.pinned()));
    // Without this wait the interruption could come while the connection is still being made, and
    // requestMayHaveArrived would depend on timing.
    arrived.get_future().wait();
    interrupt(bench, task);
    // Awaiting the task rethrows its failure, which the bench turns into the error value. An
    // exchange that succeeds is recorded as a test failure.
    return bench.failure<HTTPChannelFailure>(task.value());
}

TEST(HTTPChannel, ARouterThatNeverAnswersTimesOutOnTheChannelsClock) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        // Five seconds is the timeout that ChannelBench gives its channels. The clock is virtual,
        // so the deadline passes without a real wait.
        auto error = interruptedExchange([](ChannelBench& bench, auto&) { bench.virtualClock.advance(5s); });
        EXPECT_EQ(error, (HTTPChannelError{{Kind::timedOut, {}, {}, {}, {}, 0}, true}));
    });
}

TEST(HTTPChannel, CancellingTheTaskClosesTheConnection) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        // The router's script returns only once the client has closed its side.
        auto error = interruptedExchange([](ChannelBench&, runtime::Task<HTTPExchange>& task) { task.cancel(); });
        // The virtual clock is not advanced here, so the timeout cannot have ended the exchange.
        EXPECT_EQ(error, (HTTPChannelError{{Kind::cancelled, {}, {}, {}, {}, 0}, true}));
    });
}

}  // namespace
}  // namespace vantely
