#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "UPnPCore/HTTPResponseParser.hpp"
#include "UPnPProvider/HTTPChannelError.hpp"
#include "UPnPProvider/HTTPExchangeEvent.hpp"

// The decisions of one HTTP exchange with a router, apart from any I/O: fed
// the stream's events one at a time, it answers with what to do next until it
// has settled an outcome. The request goes out only once the connection is
// proven to run between the link's own address and the pinned endpoint; bytes
// are read only after it; every settled path also closes the stream.

namespace vantely {

/// A successful exchange; its status is not judged (a fault comes as 500).
struct HTTPExchange {
    HTTPResponse response;
    /// The connection's local address: always the link's.
    InternetAddress localAddress;

    bool operator==(const HTTPExchange&) const = default;
};

class HTTPExchangeMachine {
public:
    VANTELY_NESTED_ENUM(Action, send, receive, close)
    using Outcome = std::variant<HTTPExchange, HTTPChannelError>;

    HTTPExchangeMachine(InternetAddress local, TransportAddress remote, HTTPResponseLimits limits)
        : local_(local), remote_(remote), parser_(limits) {}

    /// The actions to perform, in order; an event after the outcome is ignored.
    std::vector<Action> handle(const HTTPExchangeEvent& event);

    bool requestSent() const { return requestSent_; }
    const std::optional<Outcome>& outcome() const { return outcome_; }

private:
    std::vector<Action> onReady(const HTTPExchangeEvents::Ready& ready);
    std::vector<Action> onReceived(const HTTPExchangeEvents::Received& received);
    std::vector<Action> finishResponse();
    std::vector<Action> fail(HTTPChannelReason reason, bool requestMayHaveArrived);

    InternetAddress local_;
    TransportAddress remote_;
    HTTPResponseParser parser_;
    bool requestSent_ = false;
    std::optional<Outcome> outcome_;
};

}  // namespace vantely
