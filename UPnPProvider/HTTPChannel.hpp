#pragma once

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "UPnPCore/HTTPResponse.hpp"
#include "UPnPCore/SOAPRequest.hpp"
#include "UPnPProvider/ApprovedLink.hpp"
#include "UPnPProvider/HTTPExchangeMachine.hpp"

// One HTTP/1.1 exchange with a router per call, on a fresh connection bound to
// the approved link and closed after the response: the GET of a description
// or the POST of a SOAP action. No reuse, no retry, no redirect. One deadline
// (`timeout`, on the injected clock) bounds the whole exchange; cancelling
// the calling task closes the connection. Every failure is an
// HTTPChannelFailure that says whether the request may have arrived.

namespace vantely {

class HTTPChannel {
public:
    HTTPChannel(ApprovedLink link, runtime::Clock::duration timeout, HTTPResponseLimits limits, runtime::Clock clock)
        : link_(std::move(link)), timeout_(timeout), limits_(limits), clock_(std::move(clock)) {}

    /// Throws HTTPChannelFailure.
    runtime::asio::awaitable<HTTPExchange> get(const PinnedEndpoint& endpoint) const;
    /// Throws HTTPChannelFailure.
    runtime::asio::awaitable<HTTPExchange> post(const SOAPRequest& request, const PinnedEndpoint& endpoint) const;

    const ApprovedLink& link() const { return link_; }
    runtime::Clock::duration timeout() const { return timeout_; }
    void setTimeout(runtime::Clock::duration timeout) { timeout_ = timeout; }
    const HTTPResponseLimits& limits() const { return limits_; }
    void setLimits(const HTTPResponseLimits& limits) { limits_ = limits; }

private:
    /// Takes the channel by value: the exchange may outlive the value it was called on.
    static runtime::asio::awaitable<HTTPExchange> exchange(HTTPChannel channel, Bytes request, PinnedEndpoint endpoint);

    ApprovedLink link_;
    runtime::Clock::duration timeout_;
    HTTPResponseLimits limits_;
    runtime::Clock clock_;
};

}  // namespace vantely
