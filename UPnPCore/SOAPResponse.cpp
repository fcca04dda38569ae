/*
 * Reads a router's answer to a control request into output arguments or a fault, and throws one
 * precise error for anything else. The body is parsed first, then searched at any depth for the
 * response element and for signs of a fault. The order of the checks after that decides which
 * outcome wins when several apply.
 */
#include "UPnPCore/SOAPResponse.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "UPnPCore/UPnPText.hpp"

namespace vantely::SOAPResponse {
namespace {

using Element = LenientXML::Element;
using Kind = SOAPResponseError::Kind;

[[noreturn]] void fail(Kind kind, std::string name = {}) {
    SOAPResponseError error;
    error.kind = kind;
    error.name = std::move(name);
    raiseError(std::move(error));
}

/// A signed decimal: an optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> signedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range reaches the minimum.
    std::int64_t value = 0;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Keeps the next step within 64 bits. At -922337203685477580 a digit 8 still fits and
        // gives the minimum, while a 9 is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so negating it would overflow:
    // "9223372036854775808" is refused, and the same digits after "-" are accepted.
    if (value == lowest) return std::nullopt;
    return -value;
}

/// The trimmed text of the last leaf named `name`.
std::optional<std::string> lastLeafText(const std::vector<const Element*>& leaves, std::string_view name) {
    // Searches from the back, so the last of several leaves with one name wins.
    auto found = std::find_if(leaves.rbegin(), leaves.rend(), [&](const Element* leaf) { return leaf->name == name; });
    if (found == leaves.rend()) return std::nullopt;
    return (*found)->trimmedText();
}

/// The fault read from the leaves anywhere in the document (UPnP Device Architecture 2.0 section 3.2.2).
UPnPFault fault(const Element& document) {
    auto leaves = document.leafDescendants();
    UPnPFault found;
    // An error code that is not a decimal leaves the raw code absent; the answer still counts as a
    // fault.
    if (auto code = lastLeafText(leaves, "errorCode")) found.rawCode = signedDecimal(*code);
    found.errorDescription = lastLeafText(leaves, "errorDescription");
    found.faultString = lastLeafText(leaves, "faultstring");
    return found;
}

SOAPArguments argumentsOf(const Element& response) {
    SOAPArgumentValues values;
    for (const auto& argument : response.children) {
        // An argument must be a plain leaf and its name unique. A repeated name fails here instead
        // of one value silently replacing the other.
        if (!argument.children.empty() || values.contains(argument.name)) fail(Kind::malformedArgument, argument.name);
        values.emplace(argument.name, argument.text);
    }
    return SOAPArguments(std::move(values));
}

}  // namespace

SOAPOutcome<SOAPArguments> arguments(std::string_view action, std::int64_t statusCode, ByteView body,
                                     const XMLLimits& limits) {
    Element document;
    try {
        document = LenientXML::parse(body, limits);
    } catch (const XMLScanFailure& failure) {
        SOAPResponseError error;
        error.kind = Kind::xml;
        error.xml = failure.code();
        raiseError(std::move(error));
    }
    auto expected = std::string(action) + "Response";
    auto elements = document.descendants();
    // Takes the first match in document order, ignoring ASCII case; the fault names below must
    // match exactly.
    auto response = std::find_if(elements.begin(), elements.end(),
                                 [&](const Element* each) { return asciiCaseInsensitiveEquals(each->name, expected); });
    bool hasFault = std::any_of(elements.begin(), elements.end(), [](const Element* each) {
        return each->name == "Fault" || each->name == "UPnPError" || each->name == "errorCode";
    });
    bool hasResponse = response != elements.end();
    // Comes before the status check because UPnP faults arrive with HTTP status 500: such an
    // answer must give its fault, not `httpStatus`.
    if (hasFault && !hasResponse) return fault(document);
    // A document with both a response and a fault contradicts itself, so neither is believed,
    // whatever the status.
    if (hasFault) fail(Kind::conflictingFault);
    if (statusCode != 200) {
        SOAPResponseError error;
        error.kind = Kind::httpStatus;
        error.statusCode = statusCode;
        raiseError(std::move(error));
    }
    if (!hasResponse) fail(Kind::missingResponse, expected);
    return argumentsOf(**response);
}

}  // namespace vantely::SOAPResponse
