/*
 * Builds GET and SOAP POST requests and serializes them. Both factories run their field list
 * through the value check before they reach the private constructor, so a refused value throws
 * before a request exists. bytes() assembles the message anew on each call, and equality compares
 * that output.
 */
#include "UPnPCore/HTTPRequest.hpp"

namespace vantely {
namespace {

/// RFC 9110 section 5.5: no control character but tab, so no CR or LF can end a field early.
void requireValidValue(const std::string& value) {
    for (char c : value) {
        // A plain char may be signed; without the cast, bytes from 0x80 up could turn negative and
        // be refused as control characters.
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            raiseError(HTTPRequestBuildError{HTTPRequestBuildError::Kind::invalidHeaderValue, value});
    }
}

/// The fields with every value but the first (Host, built from a valid endpoint) checked in order.
HTTPHeaderFields checked(HTTPHeaderFields fields) {
    // Index 0 is skipped, so a new field must never be placed before Host.
    for (std::size_t i = 1; i < fields.size(); ++i) requireValidValue(fields[i].value);
    return fields;
}

std::string quoted(const std::string& text) {
    std::string value = "\"";
    value += text;
    value += '"';
    return value;
}

}  // namespace

HTTPRequest::HTTPRequest(std::string method, HTTPEndpoint endpoint, HTTPHeaderFields headers, Bytes body)
    : method_(std::move(method)), endpoint_(std::move(endpoint)), headers_(std::move(headers)), body_(std::move(body)) {}

HTTPRequest HTTPRequest::get(const HTTPEndpoint& endpoint, std::string_view userAgent) {
    auto fields = checked({{"Host", endpoint.hostHeader()}, {"User-Agent", std::string(userAgent)}, {"Connection", "close"}});
    return HTTPRequest("GET", endpoint, std::move(fields), {});
}

HTTPRequest HTTPRequest::soap(const HTTPEndpoint& endpoint, const SOAPRequest& request, std::string_view userAgent) {
    auto fields = checked({
        {"Host", endpoint.hostHeader()},
        {"User-Agent", std::string(userAgent)},
        {"Content-Length", std::to_string(request.envelope.size())},
        {"Content-Type", "text/xml; charset=\"utf-8\""},
        {"SOAPAction", quoted(request.actionHeader())},
        {"Connection", "close"},
    });
    // The body is the same envelope whose size went into Content-Length; the two must stay in
    // step.
    return HTTPRequest("POST", endpoint, std::move(fields), request.envelope);
}

Bytes HTTPRequest::bytes() const {
    auto text = method_ + " " + endpoint_.target() + " HTTP/1.1\r\n";
    for (const auto& field : headers_) text += field.name + ": " + field.value + "\r\n";
    text += "\r\n";
    auto serialized = bytesOf(text);
    append(serialized, body_);
    return serialized;
}

}  // namespace vantely
