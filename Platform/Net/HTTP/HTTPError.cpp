/*
 * Gives HTTPError values their place among Boost's error codes: make_error_code() pairs the number
 * with one shared category object, whose message() turns it back into text.
 */
#include "Platform/Net/HTTP/HTTPError.hpp"

#include <string>

namespace vantely::net::http {
namespace {

class HTTPErrorCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "http"; }
    std::string message(int value) const override {
        switch (static_cast<HTTPError>(value)) {
        case HTTPError::urlRefused: return "the URL is not a secure or loopback HTTP URL";
        case HTTPError::timedOut: return "the request timed out";
        case HTTPError::bodyTooLarge: return "the response body exceeded its limit";
        }
        return "unknown HTTP error";
    }
};

}  // namespace

const boost::system::error_category& httpErrorCategory() {
    // A category without an id of its own is compared by address, so equal codes made in different
    // places match because they share this object.
    static const HTTPErrorCategory category;
    return category;
}

boost::system::error_code make_error_code(HTTPError error) { return {static_cast<int>(error), httpErrorCategory()}; }

}  // namespace vantely::net::http
