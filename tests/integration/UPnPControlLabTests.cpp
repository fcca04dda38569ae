// The UPnP core's own requests, written to the lab's router (miniupnpd in gw)
// over a plain socket from a LAN host, and its answers read back as the
// gateway client reads them.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <string>

#include "UPnPCore/DeviceDescription.hpp"
#include "UPnPCore/HTTPRequest.hpp"
#include "UPnPCore/HTTPResponseParser.hpp"
#include "UPnPCore/SOAPResponse.hpp"
#include "UPnPCore/UPnPConnectionActions.hpp"
#include "tests/integration/NetLab.hpp"

namespace vantely {
namespace {

using testing::NetLab;
namespace actions = UPnPActions;

// Sends the core's requests over a bare socket, which tests their bytes, the response parser and
// the decoders on their own. controlEndpoint fetches the device description and stores the service
// type found there; invoke builds its SOAP requests with that stored type, so controlEndpoint has
// to run first. Both go through exchange, which connects from the namespace of the chosen host.
// The test then takes one mapping through its life, from adding and reading it to a conflict and
// its removal, with this port as the one both hosts ask for.
constexpr std::uint16_t mappedPort = 41500;

class UPnPControlLab : public testing::NetLabSuite {
protected:
    static void SetUpTestSuite() { build({"internet", "upnp"}); }
    void TearDown() override {
        // A test that fails halfway can leave its mapping on the router, so the daemon is
        // restarted before the next one.
        if (!unavailable_) NetLab::upnp(prefix_, {"restart", "igd2", "--reboot"});
    }

    /// One request on a fresh connection from `role`, read until the response is complete.
    static HTTPResponse exchange(const std::string& role, const HTTPRequest& request) {
        // The parser lives outside the lambda so that its result remains after the socket is
        // closed.
        HTTPResponseParser parser(HTTPResponseLimits::gateway());
        inNamespace(role, [&] {
            boost::asio::io_context io;
            // A socket belongs to the namespace it is opened in, so it is created in here and the
            // router sees the request come from this host's address.
            boost::asio::ip::tcp::socket socket(io);
            socket.connect({boost::asio::ip::make_address(request.endpoint().address().description()),
                            request.endpoint().port()});
            boost::asio::write(socket, boost::asio::buffer(request.bytes()));
            std::array<std::uint8_t, 4096> piece{};
            boost::system::error_code error;
            // Reading stops when the response is complete or the connection ends. The last read
            // may bring an error and no bytes, in which case an empty view is consumed and
            // finish() judges what has arrived.
            while (!error && !parser.isComplete()) {
                auto size = socket.read_some(boost::asio::buffer(piece), error);
                parser.consume(ByteView(piece.data(), size));
            }
        });
        return parser.finish();
    }

    static HTTPEndpoint controlEndpoint() {
        auto location = *HTTPEndpoint::absolute("http://" + NetLab::upnpRouterAddress + ":" +
                                                std::to_string(NetLab::upnpHTTPPort) + "/rootDesc.xml");
        auto response = exchange("ua", HTTPRequest::get(location, HTTPRequest::defaultUserAgent));
        EXPECT_EQ(response.statusCode, 200);
        auto description = DeviceDescription::parse(response.body, location, XMLLimits::gateway());
        auto services = description.connectionServices();
        EXPECT_EQ(services.size(), 1u);
        // Kept in a static member because invoke needs it for each request. The router may
        // announce another version than the initial value.
        serviceType_ = services.at(0).service.serviceType;
        // The control address is resolved against the location of the description, which is why
        // parse was given that location.
        return services.at(0).service.control.value();
    }

    template <UPnPAction Action>
    static SOAPOutcome<typename Action::Response> invoke(const std::string& role, const HTTPEndpoint& control,
                                                         const Action& action) {
        auto request = HTTPRequest::soap(control, SOAPRequest::make(action, serviceType_), HTTPRequest::defaultUserAgent);
        auto response = exchange(role, request);
        // A SOAP fault arrives with an HTTP error status, so the status goes to the decoder along
        // with the body instead of being checked here.
        return SOAPResponse::decode<Action>(response.statusCode, response.body, XMLLimits::gateway());
    }

    // External and internal port are the same and the caller picks the client, so two hosts can
    // ask for the same external port. The transport keeps the type's default, and the test later
    // finds the entry under a TCP key.
    static actions::AddPortMapping mappingTo(const std::string& client) {
        actions::AddPortMapping mapping;
        mapping.externalPort = mappedPort;
        mapping.internalPort = mappedPort;
        mapping.internalClient = *InternetAddress::parse(client);
        mapping.description = "Vantely Link lab";
        mapping.leaseDuration = 3600;
        return mapping;
    }

    // Empty both for a successful response and for a fault without a code, so comparing with a
    // specific code also shows that the action failed.
    static std::optional<UPnPErrorCode> faultCode(const auto& outcome) {
        auto* fault = std::get_if<UPnPFault>(&outcome);
        return fault ? fault->code() : std::nullopt;
    }

    static inline UPnPServiceType serviceType_{UPnPServiceType::Kind::wanIPConnection, 2};
};

TEST_F(UPnPControlLab, TheCoresRequestsDecodeToTypedResponsesAndFaults) {
    SKIP_WITHOUT_LAB();
    auto control = controlEndpoint();
    EXPECT_EQ(serviceType_, UPnPServiceType(UPnPServiceType::Kind::wanIPConnection, 2));

    // std::get throws when the outcome is a fault or another alternative, which ends the test at
    // this point.
    auto status = std::get<actions::GetStatusInfo::Response>(invoke("ua", control, actions::GetStatusInfo{}));
    EXPECT_EQ(status.connectionStatus, "Connected");
    EXPECT_EQ(std::get<ExternalAddressReport>(invoke("ua", control, actions::GetExternalIPAddress{})),
              ExternalAddressReport::fromText(NetLab::upnpRouterWANAddress));

    EXPECT_TRUE(std::holds_alternative<UPnPEmptyResponse>(invoke("ua", control, mappingTo(NetLab::upnpAddressOfA))));
    actions::PortMappingKey key{std::nullopt, mappedPort, TransportProtocol::tcp};
    auto entry = std::get<actions::PortMappingEntry>(invoke("ua", control, actions::GetSpecificPortMappingEntry{key}));
    EXPECT_EQ(entry.internalAddress(), InternetAddress::parse(NetLab::upnpAddressOfA));
    EXPECT_EQ(entry.internalPort, mappedPort);
    EXPECT_EQ(entry.description, "Vantely Link lab");
    EXPECT_TRUE(entry.enabled);
    // The router reports the time that is left, not the time requested, so a few seconds after
    // adding it may say 3598. Zero is excluded because it would mean a mapping without an end.
    EXPECT_GT(entry.leaseDuration, 0u);
    EXPECT_LE(entry.leaseDuration, 3600u);

    // ub asking for the port ua holds.
    EXPECT_EQ(faultCode(invoke("ub", control, mappingTo(NetLab::upnpAddressOfB))),
              UPnPErrorCode::conflictInMappingEntry);

    EXPECT_TRUE(std::holds_alternative<UPnPEmptyResponse>(invoke("ua", control, actions::DeletePortMapping{key})));
    // The lookup that succeeded before is repeated, so the removal is confirmed by the router's
    // table and not just by the empty reply.
    EXPECT_EQ(faultCode(invoke("ua", control, actions::GetSpecificPortMappingEntry{key})),
              UPnPErrorCode::noSuchEntryInArray);
}

}  // namespace
}  // namespace vantely
