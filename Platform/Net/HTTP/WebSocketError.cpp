/*
 * Gives WebSocketError values a home in Boost's error_code system: make_error_code() pairs the
 * enumerator's number with the one category object, which later turns that number back into text.
 */
#include "Platform/Net/HTTP/WebSocketError.hpp"

#include <string>

namespace vantely::net::http {
namespace {

class WebSocketErrorCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "websocket"; }
    std::string message(int value) const override {
        switch (static_cast<WebSocketError>(value)) {
        case WebSocketError::urlRefused: return "the URL is not a secure or loopback WebSocket URL";
        case WebSocketError::localAddressUnusable: return "the required local address cannot reach the server";
        case WebSocketError::notUpgraded: return "the server did not upgrade the connection";
        case WebSocketError::subprotocolRefused: return "the server did not select the offered subprotocol";
        case WebSocketError::messageTooLarge: return "a message exceeded the read limit";
        case WebSocketError::closedByPeer: return "the peer closed the connection";
        }
        // The switch has no default, so a number outside the enumeration, 0 included, ends here.
        return "unknown WebSocket error";
    }
};

}  // namespace

const boost::system::error_category& webSocketErrorCategory() {
    // Boost may tell categories apart by address, so every code must refer to this single object,
    // built on the first call.
    static const WebSocketErrorCategory category;
    return category;
}

boost::system::error_code make_error_code(WebSocketError error) {
    return {static_cast<int>(error), webSocketErrorCategory()};
}

}  // namespace vantely::net::http
