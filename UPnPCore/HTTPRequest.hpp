#pragma once

#include <string>
#include <string_view>

#include "Platform/Core/Bytes.hpp"
#include "UPnPCore/HTTPEndpoint.hpp"
#include "UPnPCore/HTTPHeaders.hpp"
#include "UPnPCore/SOAPRequest.hpp"

// The two requests the UPnP client sends a router, each on a fresh connection
// it closes after the response: a description fetch and a SOAP control call.

namespace vantely {

struct HTTPRequestBuildError {
    VANTELY_NESTED_ENUM(Kind, invalidHeaderValue)

    Kind kind = Kind::invalidHeaderValue;
    /// The refused value.
    std::string value;

    bool operator==(const HTTPRequestBuildError&) const = default;
};

using HTTPRequestBuildFailure = Raised<HTTPRequestBuildError>;

class HTTPRequest {
public:
    static constexpr std::string_view defaultUserAgent = "Linux UPnP/1.1 VantelyLink/1.0";

    /// Host, User-Agent, Connection: close. Throws HTTPRequestBuildFailure
    /// when the user agent holds a control character other than tab.
    static HTTPRequest get(const HTTPEndpoint& endpoint, std::string_view userAgent);
    /// Host, User-Agent, Content-Length, Content-Type, SOAPAction, Connection:
    /// close, and the envelope as the body. Throws HTTPRequestBuildFailure.
    static HTTPRequest soap(const HTTPEndpoint& endpoint, const SOAPRequest& request, std::string_view userAgent);

    const std::string& method() const { return method_; }
    const HTTPEndpoint& endpoint() const { return endpoint_; }
    const HTTPHeaderFields& headers() const { return headers_; }
    const Bytes& body() const { return body_; }

    /// The request line with the origin-form target, the fields, an empty line, the body.
    Bytes bytes() const;

    bool operator==(const HTTPRequest& other) const { return bytes() == other.bytes(); }

private:
    HTTPRequest(std::string method, HTTPEndpoint endpoint, HTTPHeaderFields headers, Bytes body);

    std::string method_;
    HTTPEndpoint endpoint_;
    HTTPHeaderFields headers_;
    Bytes body_;
};

}  // namespace vantely
