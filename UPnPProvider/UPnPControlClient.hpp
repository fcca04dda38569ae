#pragma once

#include "UPnPCore/LenientXML.hpp"
#include "UPnPCore/SOAPRequest.hpp"
#include "UPnPCore/SOAPResponse.hpp"
#include "UPnPCore/UPnPServiceType.hpp"
#include "UPnPProvider/HTTPChannel.hpp"
#include "UPnPProvider/UPnPControlError.hpp"

// One control action against one service of one gateway: encoded for the
// service, posted over the channel to its pinned control endpoint, read back
// as the action's response or the gateway's fault. One attempt, no retry.

namespace vantely {

template <class Response>
struct UPnPControlReply {
    SOAPOutcome<Response> outcome;
    /// The connection's local address, as the channel reported it.
    InternetAddress localAddress;
};

class UPnPControlClient {
public:
    UPnPControlClient(HTTPChannel channel, PinnedEndpoint control, UPnPServiceType serviceType, XMLLimits xmlLimits)
        : channel_(std::move(channel)),
          control_(std::move(control)),
          serviceType_(std::move(serviceType)),
          xmlLimits_(xmlLimits) {}

    /// Throws UPnPControlFailure. The client is copied into the call, which
    /// may outlive the value it was called on.
    template <UPnPAction Action>
    runtime::asio::awaitable<UPnPControlReply<typename Action::Response>> perform(Action action) const {
        return performed(*this, std::move(action));
    }

    const HTTPChannel& channel() const { return channel_; }
    const PinnedEndpoint& control() const { return control_; }
    const UPnPServiceType& serviceType() const { return serviceType_; }
    const XMLLimits& xmlLimits() const { return xmlLimits_; }
    void setXMLLimits(const XMLLimits& limits) { xmlLimits_ = limits; }

private:
    template <UPnPAction Action>
    static runtime::asio::awaitable<UPnPControlReply<typename Action::Response>> performed(UPnPControlClient client,
                                                                                          Action action) {
        auto request = client.encoded(action);
        auto posting = client.posted(std::move(request));
        HTTPExchange exchange = co_await std::move(posting);
        try {
            auto outcome = SOAPResponse::decode<Action>(exchange.response.statusCode, exchange.response.body,
                                                        client.xmlLimits_);
            co_return UPnPControlReply<typename Action::Response>{std::move(outcome), exchange.localAddress};
        } catch (const SOAPResponseFailure& failure) {
            fail(UPnPControlError{UPnPControlError::Kind::response, {}, {}, failure.error()});
        }
    }

    template <UPnPAction Action>
    SOAPRequest encoded(const Action& action) const {
        try {
            return SOAPRequest::make(action, serviceType_);
        } catch (const UPnPArgumentFailure& failure) {
            fail(UPnPControlError{UPnPControlError::Kind::argument, failure.error(), {}, {}});
        }
    }
    /// The channel's failure as `transport`; awaited only inside `performed`,
    /// whose frame holds the client.
    runtime::asio::awaitable<HTTPExchange> posted(SOAPRequest request) const;
    [[noreturn]] static void fail(UPnPControlError error);

    HTTPChannel channel_;
    PinnedEndpoint control_;
    UPnPServiceType serviceType_;
    XMLLimits xmlLimits_;
};

}  // namespace vantely
