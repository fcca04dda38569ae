/*
 * Checks the exact bytes of the GET and SOAP requests sent to a gateway, and the refusal of header
 * values that would break the message apart. A SOAPRequest is made first from an action and a
 * service type; HTTPRequest::soap then wraps its envelope in a head for the given endpoint. The
 * tests compare the serialized bytes, so the order of the header fields matters too.
 */
#include <gtest/gtest.h>

#include "EchoAction.hpp"
#include "RaisedErrorOf.hpp"
#include "UPnPCore/HTTPRequest.hpp"
#include "UPnPCore/UPnPConnectionActions.hpp"

namespace vantely {
namespace {

const HTTPEndpoint& controlEndpoint() {
    static const auto endpoint = *HTTPEndpoint::absolute("http://192.168.1.1:5000/ctl");
    return endpoint;
}

SOAPRequest statusRequest() {
    return SOAPRequest::make(UPnPActions::GetStatusInfo{},
                             *UPnPServiceType::parse("urn:schemas-upnp-org:service:WANIPConnection:1"));
}

TEST(HTTPRequest, WritesADescriptionFetch) {
    auto request = HTTPRequest::get(controlEndpoint(), HTTPRequest::defaultUserAgent);
    EXPECT_EQ(textOf(request.bytes()),
              "GET /ctl HTTP/1.1\r\nHost: 192.168.1.1:5000\r\nUser-Agent: Linux UPnP/1.1 VantelyLink/1.0\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_TRUE(request.body().empty());
    EXPECT_EQ(request.method(), "GET");
}

TEST(HTTPRequest, WritesASOAPCall) {
    auto soap = statusRequest();
    auto request = HTTPRequest::soap(controlEndpoint(), soap, HTTPRequest::defaultUserAgent);
    // The length is computed from the envelope, so this test pins the head and leaves the XML
    // itself to others.
    std::string head = "POST /ctl HTTP/1.1\r\nHost: 192.168.1.1:5000\r\nUser-Agent: Linux UPnP/1.1 VantelyLink/1.0\r\n"
                       "Content-Length: " +
                       std::to_string(soap.envelope.size()) +
                       "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                       "SOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:1#GetStatusInfo\"\r\n"
                       "Connection: close\r\n\r\n";
    EXPECT_EQ(textOf(request.bytes()), head + std::string(textOf(soap.envelope)));
}

TEST(HTTPRequest, CountsTheEnvelopeBytesOfNonASCIIValues) {
    // The value is two characters but five bytes in UTF-8, two and three, so a length counted in
    // characters would come out too small.
    auto soap = SOAPRequest::make(testing::EchoAction{{{"A", "\xC3\xA9\xE2\x82\xAC"}}}, *UPnPServiceType::parse("urn:x"));
    auto request = HTTPRequest::soap(controlEndpoint(), soap, "ua");
    // Index 2 is Content-Length, after Host and User-Agent.
    EXPECT_EQ(request.headers()[2].value, std::to_string(soap.envelope.size()));
}

TEST(HTTPRequest, RefusesAUserAgentWithControlCharacters) {
    using Kind = HTTPRequestBuildError::Kind;
    // A line break in the value would end the header line and start another one. The last string
    // needs its explicit length of 3, because it would otherwise end at the zero byte.
    for (std::string agent : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\x7F"), std::string("a\0b", 3)}) {
        // The error carries the refused value unchanged, so the whole agent is compared along with
        // the kind.
        EXPECT_EQ(testing::raisedErrorOf<HTTPRequestBuildError>([&] { HTTPRequest::get(controlEndpoint(), agent); }),
                  (HTTPRequestBuildError{Kind::invalidHeaderValue, agent}));
        EXPECT_EQ(testing::raisedErrorOf<HTTPRequestBuildError>(
                      [&] { HTTPRequest::soap(controlEndpoint(), statusRequest(), agent); }),
                  (HTTPRequestBuildError{Kind::invalidHeaderValue, agent}));
    }
    // A tab, a blank and bytes outside ASCII are allowed, and so is an empty value.
    EXPECT_NO_THROW(HTTPRequest::get(controlEndpoint(), "a\tb \xC3\xA9"));
    EXPECT_NO_THROW(HTTPRequest::get(controlEndpoint(), ""));
}

TEST(HTTPRequest, ComparesBySerializedBytes) {
    EXPECT_EQ(HTTPRequest::get(controlEndpoint(), "a"), HTTPRequest::get(controlEndpoint(), "a"));
    EXPECT_NE(HTTPRequest::get(controlEndpoint(), "a"), HTTPRequest::get(controlEndpoint(), "b"));
}

}  // namespace
}  // namespace vantely
