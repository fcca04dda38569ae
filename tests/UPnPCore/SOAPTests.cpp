/*
 * Checks both directions of the SOAP layer: the exact bytes SOAPRequest writes for an action, and
 * how SOAPResponse sorts a status and body into arguments, a UPnP fault or a thrown error. Small
 * builders assemble the XML bodies, and read turns a throw into a value so that one table can hold
 * all three results. The last tests go a step further along the same path, from a response element
 * through an action's own decode to the strict number and boolean readers of SOAPArguments.
 */
#include <gtest/gtest.h>

#include "EchoAction.hpp"
#include "RaisedErrorOf.hpp"
#include "UPnPCore/SOAPRequest.hpp"
#include "UPnPCore/SOAPResponse.hpp"
#include "UPnPCore/UPnPConnectionActions.hpp"

namespace vantely {
namespace {

using ResponseKind = SOAPResponseError::Kind;
using ArgumentsOutcome = SOAPOutcome<SOAPArguments>;

using testing::EchoAction;

// Expected requests are this head plus the action element and the closing tags, compared byte for
// byte, so even the CRLF after the XML declaration counts.
const std::string soapHead =
    "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";

// Folds the thrown failure into the returned variant, so a table row compares against a fault,
// arguments or an error with a single EXPECT_EQ. An exception of another type is not caught here
// and fails the test.
std::variant<ArgumentsOutcome, SOAPResponseError> read(std::string_view action, std::int64_t status, std::string_view body) {
    try {
        return SOAPResponse::arguments(action, status, viewOf(body), XMLLimits::gateway());
    } catch (const SOAPResponseFailure& failure) {
        return failure.error();
    }
}

// The s prefix is bound to a dummy namespace and the u prefix used in the bodies is not declared
// at all, so these cases pass only while the reader matches element names without resolving
// namespaces.
std::string envelope(std::string_view body) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"x\"><s:Body>" + std::string(body) + "</s:Body></s:Envelope>";
}

// Both texts go in unescaped, so callers must pass plain characters. Blanks around the code
// survive into the XML, which the " -5 " row relies on.
std::string upnpFault(std::string_view code, std::string_view description = "ConflictInMappingEntry") {
    return envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                    std::string(code) + "</errorCode><errorDescription>" + std::string(description) +
                    "</errorDescription></UPnPError></detail></s:Fault>");
}

// Sets the kind alone and leaves the rest at its defaults; a caller then fills in the one detail
// that its kind carries, such as statusCode or name.
SOAPResponseError responseError(ResponseKind kind) {
    SOAPResponseError error;
    error.kind = kind;
    return error;
}

TEST(SOAPRequest, WritesTheEnvelopeBytesExactly) {
    auto type = *UPnPServiceType::parse("urn:schemas-upnp-org:service:WANIPConnection:2");
    // An action without arguments still gets an opening and a closing tag, not a self-closing one.
    auto request = SOAPRequest::make(UPnPActions::GetStatusInfo{}, type);
    EXPECT_EQ(textOf(request.envelope),
              soapHead + "<u:GetStatusInfo xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:2\"></u:GetStatusInfo>"
                         "</s:Body></s:Envelope>\r\n");
    EXPECT_EQ(request.actionHeader(), "urn:schemas-upnp-org:service:WANIPConnection:2#GetStatusInfo");

    // The ampersand in the type has to be escaped in the xmlns attribute just as the five special
    // characters are in argument text. A stays before B because arguments keep their given order.
    auto escapedType = *UPnPServiceType::parse("urn:x&y");
    auto escaped = SOAPRequest::make(EchoAction{{{"A", "a<b"}, {"B", "'\"&>"}}}, escapedType);
    EXPECT_EQ(textOf(escaped.envelope),
              soapHead + "<u:Echo xmlns:u=\"urn:x&amp;y\"><A>a&lt;b</A><B>&apos;&quot;&amp;&gt;</B></u:Echo>"
                         "</s:Body></s:Envelope>\r\n");
}

// Both the service and the arguments are wrong here, so the reported kind reveals the order:
// unsupportedService means the service was checked first, while a check of the arguments would
// have named a port.
TEST(SOAPRequest, RefusesAnotherServiceBeforeBuildingArguments) {
    auto type = *UPnPServiceType::parse("urn:schemas-upnp-org:service:WANIPv6FirewallControl:1");
    UPnPActions::AddPortMapping invalid{};  // every port 0: its own arguments would fail too
    auto error = testing::raisedErrorOf<UPnPArgumentError>([&] { SOAPRequest::make(invalid, type); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, UPnPArgumentError::Kind::unsupportedService);
    EXPECT_EQ(error->name, "AddPortMapping");
    EXPECT_EQ(error->serviceType, "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1");
}

TEST(SOAPResponse, DecidesBetweenResponseFaultAndError) {
    // Members are the code, the description and the fault string. The code is optional, so a fault
    // whose code can't be read is still reported as a fault.
    UPnPFault conflict{718, "ConflictInMappingEntry", "UPnPError"};
    auto statusError = responseError(ResponseKind::httpStatus);
    // Belongs to the row whose body does hold the response element: without a fault, status 500
    // outweighs a matching response.
    statusError.statusCode = 500;
    auto missing = responseError(ResponseKind::missingResponse);
    missing.name = "AddPortMappingResponse";
    auto twice = responseError(ResponseKind::malformedArgument);
    twice.name = "NewExternalPort";
    auto nested = responseError(ResponseKind::malformedArgument);
    nested.name = "NewInternalClient";
    // The rows fix the precedence. A fault counts under status 200 as well as 500, and a lone
    // errorCode is enough to make one; a fault beside the response is a conflict. Codes are
    // trimmed and may have a sign, so "+606" gives 606, while 9223372036854775808, one above the
    // int64 maximum, leaves the code empty. Response names ignore case but must match in full, and
    // argument text keeps its blanks.
    struct Case {
        const char* label;
        std::int64_t status;
        std::string body;
        std::variant<ArgumentsOutcome, SOAPResponseError> outcome;
    } cases[] = {
        {"a fault with status 500", 500, upnpFault("718"), ArgumentsOutcome{conflict}},
        {"a fault with status 200", 200, upnpFault(" -5 "), ArgumentsOutcome{UPnPFault{-5, "ConflictInMappingEntry", "UPnPError"}}},
        {"a code that is not a number", 500, upnpFault("abc"), ArgumentsOutcome{UPnPFault{std::nullopt, "ConflictInMappingEntry", "UPnPError"}}},
        {"an empty code", 500, upnpFault(""), ArgumentsOutcome{UPnPFault{std::nullopt, "ConflictInMappingEntry", "UPnPError"}}},
        {"an overflowing code", 500, upnpFault("9223372036854775808"), ArgumentsOutcome{UPnPFault{std::nullopt, "ConflictInMappingEntry", "UPnPError"}}},
        {"the lowest code", 500, upnpFault("-9223372036854775808"), ArgumentsOutcome{UPnPFault{INT64_MIN, "ConflictInMappingEntry", "UPnPError"}}},
        {"the later of two codes", 500, "<r><errorCode>1</errorCode><errorCode>2</errorCode></r>", ArgumentsOutcome{UPnPFault{2, std::nullopt, std::nullopt}}},
        {"only an errorCode element", 200, "<errorCode>+606</errorCode>", ArgumentsOutcome{UPnPFault{606, std::nullopt, std::nullopt}}},
        {"an empty description", 500, upnpFault("718", ""), ArgumentsOutcome{UPnPFault{718, "", "UPnPError"}}},
        {"a fault and the response", 200, envelope("<u:AddPortMappingResponse/><s:Fault/>"), responseError(ResponseKind::conflictingFault)},
        {"500 without a fault", 500, envelope("<u:AddPortMappingResponse/>"), statusError},
        {"200 without a response", 200, envelope("<u:Other/>"), missing},
        {"a response in another case", 200, envelope("<u:addportmappingRESPONSE><A>1</A></u:addportmappingRESPONSE>"),
         ArgumentsOutcome{SOAPArguments(SOAPArgumentValues{{"A", "1"}})}},
        {"a longer name is no response", 200, envelope("<u:AddPortMappingResponses/>"), missing},
        {"a response without envelope", 200, "<AddPortMappingResponse><A> x </A><B/></AddPortMappingResponse>",
         ArgumentsOutcome{SOAPArguments(SOAPArgumentValues{{"A", " x "}, {"B", ""}})}},
        {"two arguments of one name", 200, envelope("<u:AddPortMappingResponse><NewExternalPort>1</NewExternalPort><NewExternalPort>2</NewExternalPort></u:AddPortMappingResponse>"), twice},
        {"an argument holding an element", 200, envelope("<u:AddPortMappingResponse><NewInternalClient><x/></NewInternalClient></u:AddPortMappingResponse>"), nested},
        {"an empty response element", 200, envelope("<u:AddPortMappingResponse></u:AddPortMappingResponse>"), ArgumentsOutcome{SOAPArguments()}},
    };
    for (const auto& c : cases) EXPECT_EQ(read("AddPortMapping", c.status, c.body), c.outcome) << c.label;

    // The document "<a/>" has 4 bytes and the first limit is 3, so it is refused for its size
    // before the absent response could be reported.
    auto tooLarge = responseError(ResponseKind::xml);
    tooLarge.xml = XMLScanError::tooLarge;
    auto error = testing::raisedErrorOf<SOAPResponseError>(
        [] { SOAPResponse::arguments("A", 200, viewOf("<a/>"), {3, 32, 4096, 16384}); });
    EXPECT_EQ(error, tooLarge);
}

TEST(SOAPResponse, DecodesThroughTheActionAndWrapsItsError) {
    auto ok = SOAPResponse::decode<UPnPActions::GetStatusInfo>(
        200, viewOf(envelope("<u:GetStatusInfoResponse><NewConnectionStatus>Connected</NewConnectionStatus></u:GetStatusInfoResponse>")),
        XMLLimits::gateway());
    EXPECT_TRUE(std::get<UPnPActions::GetStatusInfo::Response>(ok).isConnected());

    // The fault comes back as a value in the variant, not as an exception; code() then maps the
    // number 501 to its named constant.
    auto fault = SOAPResponse::decode<UPnPActions::GetStatusInfo>(500, viewOf(upnpFault("501", "Action Failed")),
                                                                  XMLLimits::gateway());
    EXPECT_EQ(std::get<UPnPFault>(fault).code(), UPnPErrorCode::actionFailed);

    // The response element is present but empty, so reading the arguments succeeds and the
    // action's decode is what fails. Its error must arrive inside a SOAPResponseError of kind
    // decode, which lets callers catch one failure type.
    auto error = testing::raisedErrorOf<SOAPResponseError>([] {
        SOAPResponse::decode<UPnPActions::GetStatusInfo>(200, viewOf("<GetStatusInfoResponse/>"), XMLLimits::gateway());
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ResponseKind::decode);
    EXPECT_EQ(error->decode, (UPnPDecodeError{UPnPDecodeError::Kind::missing, "NewConnectionStatus", {}}));
}

TEST(SOAPArguments, ReadsIntegersAndBooleansStrictly) {
    // Numbers and booleans are trimmed before reading and leading zeros are allowed, so "
    // 0080\r\n" gives 80. Plain strings keep their blanks, as "raw" shows.
    SOAPArguments arguments(SOAPArgumentValues{{"port", " 0080\r\n"}, {"plus", "+80"}, {"inner", "8 0"}, {"negative", "-1"},
                             {"big", "65536"}, {"max", "4294967295"}, {"empty", ""}, {"yes", "  TRUE "},
                             {"no", "No"}, {"on", "on"}, {"raw", " text "}});
    EXPECT_EQ(arguments.integer<std::uint16_t>("port"), 80);
    EXPECT_EQ(arguments.integer<std::uint32_t>("big"), 65536u);
    EXPECT_EQ(arguments.integer<std::uint32_t>("max"), 4294967295u);
    EXPECT_TRUE(arguments.boolean("yes"));
    EXPECT_FALSE(arguments.boolean("no"));
    EXPECT_EQ(arguments.string("raw"), " text ");
    EXPECT_EQ(arguments.string("empty"), "");
    using Kind = UPnPDecodeError::Kind;
    // An empty value is invalid, an absent one is missing. The error carries the trimmed text,
    // hence "0080" for port. The value 65536 fails only as a 16-bit integer, and a plus sign is
    // refused here although fault codes accept it.
    struct Case {
        std::function<void()> read;
        UPnPDecodeError error;
    } cases[] = {
        {[&] { arguments.integer<std::uint16_t>("plus"); }, {Kind::invalid, "plus", "+80"}},
        {[&] { arguments.integer<std::uint16_t>("inner"); }, {Kind::invalid, "inner", "8 0"}},
        {[&] { arguments.integer<std::uint16_t>("negative"); }, {Kind::invalid, "negative", "-1"}},
        {[&] { arguments.integer<std::uint16_t>("big"); }, {Kind::invalid, "big", "65536"}},
        {[&] { arguments.integer<std::uint16_t>("empty"); }, {Kind::invalid, "empty", ""}},
        {[&] { arguments.boolean("empty"); }, {Kind::invalid, "empty", ""}},
        {[&] { arguments.boolean("on"); }, {Kind::invalid, "on", "on"}},
        {[&] { arguments.boolean("port"); }, {Kind::invalid, "port", "0080"}},
        {[&] { arguments.string("absent"); }, {Kind::missing, "absent", ""}},
        {[&] { arguments.integer<std::uint32_t>("absent"); }, {Kind::missing, "absent", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(testing::raisedErrorOf<UPnPDecodeError>(c.read), c.error) << c.error.name;
}

}  // namespace
}  // namespace vantely
