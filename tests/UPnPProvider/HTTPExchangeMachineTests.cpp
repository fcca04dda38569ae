/*
 * Drives the HTTP exchange state machine by hand, with no sockets: each test feeds it events and
 * checks the actions it asks for and the outcome it settles on. The path is ready, then send and
 * receive, then more receives until the response is complete, the stream ends or something fails,
 * and at last close. Once settled, the outcome stays as it is. Errors also say whether the request
 * may have reached the router, which depends on whether a valid ready event came first.
 */
#include <gtest/gtest.h>

#include "UPnPProvider/HTTPExchangeMachine.hpp"

namespace vantely {
namespace {

using Action = HTTPExchangeMachine::Action;
using Kind = HTTPChannelReason::Kind;
using Actions = std::vector<Action>;
namespace events = HTTPExchangeEvents;

const InternetAddress ownAddress(192, 168, 1, 20);
const TransportAddress routerEnd{InternetAddress(192, 168, 1, 1), 5000};

HTTPExchangeMachine machine() { return HTTPExchangeMachine(ownAddress, routerEnd, HTTPResponseLimits::gateway()); }

// The machine is given a local address but no local port, so 40000 is an arbitrary choice. The
// remote end has to match in both address and port.
events::Ready ready() { return events::Ready{TransportAddress{ownAddress, 40000}, routerEnd}; }
events::Received received(std::string_view text, bool end = false) { return events::Received{bytesOf(text), end}; }

// Throws if the exchange is unsettled or has succeeded, so a test that expects an error cannot
// pass by accident.
HTTPChannelError errorOf(const HTTPExchangeMachine& settled) {
    return std::get<HTTPChannelError>(settled.outcome().value());
}

TEST(HTTPExchangeMachine, SendsOnceReadyAndSettlesOnACompleteResponse) {
    auto exchange = machine();
    // Sending comes first, and receiving is requested in the same step, without waiting for an
    // event that confirms the send.
    EXPECT_EQ(exchange.handle(ready()), (Actions{Action::send, Action::receive}));
    EXPECT_TRUE(exchange.requestSent());
    EXPECT_EQ(exchange.handle(ready()), Actions{}) << "a second ready is ignored";
    // Two of the four promised bytes have arrived, so the machine asks for more and has no outcome
    // yet.
    EXPECT_EQ(exchange.handle(received("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab")), Actions{Action::receive});
    EXPECT_FALSE(exchange.outcome());
    // The fourth byte completes the body. The machine closes at once and does not wait for the end
    // of the stream.
    EXPECT_EQ(exchange.handle(received("cd")), Actions{Action::close});
    auto settled = std::get<HTTPExchange>(exchange.outcome().value());
    EXPECT_EQ(settled.response.statusCode, 200);
    EXPECT_EQ(textOf(settled.response.body), "abcd");
    EXPECT_EQ(settled.localAddress, ownAddress);
    EXPECT_EQ(exchange.handle(events::Failed{"late"}), Actions{}) << "a settled outcome never changes";
    EXPECT_TRUE(std::holds_alternative<HTTPExchange>(*exchange.outcome()));
}

TEST(HTTPExchangeMachine, ABodyUntilCloseEndsWithTheStream) {
    auto exchange = machine();
    exchange.handle(ready());
    // With no Content-Length, nothing in the data marks the end of the body, so the machine keeps
    // receiving.
    EXPECT_EQ(exchange.handle(received("HTTP/1.0 200 OK\r\n\r\nwhole")), Actions{Action::receive});
    // Data and the end of the stream can come in one event. The data is added to the body before
    // the end settles it.
    EXPECT_EQ(exchange.handle(received(" body", true)), Actions{Action::close});
    EXPECT_EQ(textOf(std::get<HTTPExchange>(*exchange.outcome()).response.body), "whole body");
}

TEST(HTTPExchangeMachine, StatusesAreNotJudgedButRedirectsAreRefused) {
    // Both ends of the range 300 to 399 are refused, and so is 304, although it names no new
    // location. Error statuses such as 404 and 500 are ordinary responses for the caller to
    // interpret.
    struct Case {
        int status;
        bool refused;
    } cases[] = {{200, false}, {404, false}, {500, false}, {300, true}, {301, true}, {302, true}, {304, true}, {399, true}};
    for (const auto& c : cases) {
        auto exchange = machine();
        exchange.handle(ready());
        // Content-Length 0 makes the response complete as soon as its head is read, so this one
        // event settles the exchange.
        exchange.handle(received("HTTP/1.1 " + std::to_string(c.status) + " X\r\nContent-Length: 0\r\n\r\n"));
        if (!c.refused) {
            EXPECT_EQ(std::get<HTTPExchange>(*exchange.outcome()).response.statusCode, c.status);
            continue;
        }
        auto error = errorOf(exchange);
        EXPECT_EQ(error.reason.kind, Kind::redirectRefused) << c.status;
        EXPECT_EQ(error.reason.statusCode, c.status);
        EXPECT_TRUE(error.requestMayHaveArrived);
    }
    HTTPChannelError redirect{{Kind::redirectRefused, {}, {}, {}, {}, 301}, true};
    // There is no "(request not sent)" suffix, because the flag says that the request may have
    // arrived.
    EXPECT_EQ(redirect.description(), "redirectRefused(statusCode: 301)");
}

TEST(HTTPExchangeMachine, AConnectionBetweenOtherAddressesIsDiverted) {
    const InternetAddress other(192, 168, 1, 99);
    // An unknown address counts as a mismatch and not as a match. The error reports addresses
    // without ports, so in the row with port 5001 both reported addresses look correct even though
    // the connection was diverted.
    struct Case {
        const char* label;
        events::Ready ready;
        std::optional<InternetAddress> ownAddress;
        std::optional<InternetAddress> remote;
    } cases[] = {
        {"another local address", {TransportAddress{other, 40000}, routerEnd}, other, routerEnd.address},
        {"another remote address", {TransportAddress{ownAddress, 1}, TransportAddress{other, 5000}}, ownAddress, other},
        {"another remote port", {TransportAddress{ownAddress, 1}, TransportAddress{routerEnd.address, 5001}}, ownAddress, routerEnd.address},
        {"unknown local", {std::nullopt, routerEnd}, std::nullopt, routerEnd.address},
        {"unknown remote", {TransportAddress{ownAddress, 1}, std::nullopt}, ownAddress, std::nullopt},
    };
    for (const auto& c : cases) {
        auto exchange = machine();
        // The addresses are compared before the send is requested, so a diverted connection is
        // closed without having carried the request.
        EXPECT_EQ(exchange.handle(c.ready), Actions{Action::close}) << c.label;
        auto error = errorOf(exchange);
        EXPECT_EQ(error.reason.kind, Kind::diverted) << c.label;
        EXPECT_EQ(error.reason.local, c.ownAddress) << c.label;
        EXPECT_EQ(error.reason.remote, c.remote) << c.label;
        EXPECT_FALSE(error.requestMayHaveArrived) << c.label;
        EXPECT_FALSE(exchange.requestSent()) << c.label;
    }
    HTTPChannelError diverted{{Kind::diverted, {}, other, std::nullopt, {}, 0}, false};
    EXPECT_EQ(diverted.description(), "diverted(local: 192.168.1.99, remote: nil) (request not sent)");
}

TEST(HTTPExchangeMachine, FailuresSayWhetherTheRequestMayHaveArrived) {
    // The first two rows fail before ready and the others after it, and that alone decides
    // mayHaveArrived. A waiting event settles the exchange as a failure at once instead of leaving
    // it to retry. Well-formed response data is refused if it comes before the request was sent. A
    // stream that ends without a byte is a malformed response, not a failed connection.
    struct Case {
        const char* label;
        bool readyFirst;
        HTTPExchangeEvent event;
        HTTPChannelReason::Kind kind;
        std::string text;
        bool mayHaveArrived;
        std::string description;
    } cases[] = {
        {"data before the request", false, received("HTTP/1.1 200 OK\r\n"), Kind::connectionFailed,
         "data before the request was sent", false,
         "connectionFailed(\"data before the request was sent\") (request not sent)"},
        {"refused while connecting", false, events::Waiting{"Connection refused"}, Kind::connectionFailed,
         "Connection refused", false, "connectionFailed(\"Connection refused\") (request not sent)"},
        {"reset after sending", true, events::Failed{"Connection reset by peer"}, Kind::connectionFailed,
         "Connection reset by peer", true, "connectionFailed(\"Connection reset by peer\")"},
        {"closed without a byte", true, received("", true), Kind::malformedResponse, "", true,
         "malformedResponse(truncated)"},
        {"not HTTP", true, received("SSH-2.0\r\n\r\n"), Kind::malformedResponse, "", true,
         "malformedResponse(malformedStatusLine)"},
    };
    for (const auto& c : cases) {
        auto exchange = machine();
        // The ready event makes the machine request the send, so from here on the request may have
        // arrived.
        if (c.readyFirst) exchange.handle(ready());
        EXPECT_EQ(exchange.handle(c.event), Actions{Action::close}) << c.label;
        auto error = errorOf(exchange);
        EXPECT_EQ(error.reason.kind, c.kind) << c.label;
        EXPECT_EQ(error.reason.text, c.text) << c.label;
        EXPECT_EQ(error.requestMayHaveArrived, c.mayHaveArrived) << c.label;
        EXPECT_EQ(error.description(), c.description) << c.label;
    }
}

TEST(HTTPExchangeMachine, AResponseBeyondTheWireLimitIsMalformed) {
    HTTPResponseLimits limits = HTTPResponseLimits::gateway();
    // The head takes 40 bytes (17 for the status line, 21 for the length header, 2 for the blank
    // line) and fits in 64. The 100 body bytes bring the total to 140, which shows that the limit
    // covers head and body together.
    limits.maximumWireBytes = 64;
    HTTPExchangeMachine exchange(ownAddress, routerEnd, limits);
    exchange.handle(ready());
    exchange.handle(received("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x')));
    auto error = errorOf(exchange);
    EXPECT_EQ(error.reason.kind, Kind::malformedResponse);
    // The outer kind is the same as for other malformed responses; the nested parse error is what
    // tells an oversized message apart.
    EXPECT_EQ(error.reason.parseError.kind, HTTPParseError::Kind::messageTooLarge);
    EXPECT_TRUE(error.requestMayHaveArrived);
}

}  // namespace
}  // namespace vantely
