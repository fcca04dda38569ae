// Fuzz target: everything the UPnP client reads from a router. The input's
// first byte picks the reader, the rest is what the router sent:
//   0 the response parser, fed whole and again in pieces the second byte
//     sizes, with the same outcome and every limit kept;
//   1 a device description, whose services all carry usable types and endpoints;
//   2 a SOAP response decoded by two actions, with status 200 or 500;
//   3 an SSDP search response;
//   4 an absolute URL and the same text as a reference, whose endpoints print
//     as URLs that read back to themselves.
// Each reader either succeeds or raises its own error; nothing else escapes.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <variant>

#include "FuzzDriver.hpp"
#include "UPnPCore/DeviceDescription.hpp"
#include "UPnPCore/HTTPResponseParser.hpp"
#include "UPnPCore/SOAPResponse.hpp"
#include "UPnPCore/SSDPMessages.hpp"
#include "UPnPCore/UPnPConnectionActions.hpp"

namespace vantely {
namespace {

using fuzz::require;

constexpr HTTPResponseLimits parserLimits{512, 8, 1024, 32, 2048, 2};

using ParserOutcome = std::variant<HTTPResponse, HTTPParseError>;

ParserOutcome parseInPieces(ByteView input, std::size_t pieceSize) {
    HTTPResponseParser parser(parserLimits);
    try {
        for (std::size_t offset = 0; offset < input.size(); offset += pieceSize) {
            bool complete = parser.consume(input.subspan(offset, std::min(pieceSize, input.size() - offset)));
            require(complete == parser.isComplete(), "consume reports completion");
            if (complete) break;
        }
        auto response = parser.finish();
        require(static_cast<std::int64_t>(response.body.size()) <= parserLimits.maximumBodyBytes, "the body limit");
        require(static_cast<std::int64_t>(response.headers.fields().size()) <= parserLimits.maximumHeaderCount,
                "the header count");
        require(response.statusCode >= 200 && response.statusCode <= 599, "a final status");
        return response;
    } catch (const HTTPParseFailure& failure) {
        require(!parser.isComplete(), "a failed parser is not complete");
        try {
            parser.finish();
            require(false, "a failure is final");
        } catch (const HTTPParseFailure& again) {
            require(again.error() == failure.error(), "the same error again");
        }
        return failure.error();
    }
}

void checkParser(ByteView input) {
    if (input.empty()) return;
    auto pieceSize = static_cast<std::size_t>(input[0] % 16) + 1;
    auto message = input.subspan(1);
    auto whole = parseInPieces(message, std::max<std::size_t>(message.size(), 1));
    require(parseInPieces(message, pieceSize) == whole, "the same outcome in any pieces");
}

bool isUsable(const HTTPEndpoint& endpoint) {
    return endpoint.port() != 0 && !endpoint.address().isUnspecified() && endpoint.target().starts_with('/') &&
           HTTPEndpoint::absolute(endpoint.description()) == endpoint;
}

void checkDescription(ByteView input) {
    static const auto location = *HTTPEndpoint::absolute("http://192.168.1.1:5000/rootDesc.xml");
    try {
        auto description = DeviceDescription::parse(input, location, XMLLimits::gateway());
        require(isUsable(description.base), "a usable base");
        for (const auto& each : description.serviceLocations) {
            require(UPnPServiceType::parse(each.service.serviceType.urn()).has_value(), "a usable service type");
            for (const auto& endpoint : {each.service.control, each.service.eventSub, each.service.scpd})
                require(!endpoint || isUsable(*endpoint), "usable service endpoints");
        }
        description.connectionServices();
        description.isInternetGatewayDevice();
    } catch (const DeviceDescriptionFailure&) {
    }
}

template <class Action>
void decodeResponse(std::int64_t status, ByteView body) {
    try {
        SOAPResponse::decode<Action>(status, body, XMLLimits::gateway());
    } catch (const SOAPResponseFailure&) {
    }
}

void checkSOAP(ByteView input) {
    if (input.empty()) return;
    std::int64_t status = input[0] & 1 ? 500 : 200;
    decodeResponse<UPnPActions::GetGenericPortMappingEntry>(status, input.subspan(1));
    decodeResponse<UPnPActions::GetStatusInfo>(status, input.subspan(1));
}

void checkSSDP(ByteView input) {
    try {
        auto response = SSDPResponse::parse(input);
        require(input.size() <= SSDPResponse::maximumSize, "within the datagram limit");
        require(!response.location.empty() && !response.searchTarget.empty(), "a location and a target");
    } catch (const SSDPParseFailure&) {
    }
}

void checkEndpoints(ByteView input) {
    static const auto base = *HTTPEndpoint::absolute("http://[fe80::1]:49152/upnp/IGD.xml?x=1");
    auto text = textOf(input);
    if (auto absolute = HTTPEndpoint::absolute(text)) require(isUsable(*absolute), "a usable absolute endpoint");
    if (auto resolved = HTTPEndpoint::resolved(text, base)) require(isUsable(*resolved), "a usable resolved endpoint");
}

void fuzzOne(ByteView input) {
    if (input.empty()) return;
    auto rest = input.subspan(1);
    switch (input[0] % 5) {
    case 0: return checkParser(rest);
    case 1: return checkDescription(rest);
    case 2: return checkSOAP(rest);
    case 3: return checkSSDP(rest);
    default: return checkEndpoints(rest);
    }
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 8192, "read without a crash");
}

#endif
