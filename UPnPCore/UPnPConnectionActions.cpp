/*
 * Builds the arguments of the port mapping and status actions and reads the routers' replies into
 * typed responses. Inputs pass through the argument rules one by one, and the first refusal throws
 * before a list is returned. Adding, deleting and looking up a mapping share the key's three
 * arguments, and both lookups share one entry reader. Decoding is lenient about surrounding space
 * and about details a caller can do without, but strict about the values that define a mapping.
 */
#include "UPnPCore/UPnPConnectionActions.hpp"

#include <algorithm>

#include "UPnPCore/UPnPArgumentRules.hpp"
#include "UPnPCore/UPnPText.hpp"

namespace vantely::UPnPActions {
namespace {

using namespace UPnPArgumentRules;
using Kind = UPnPArgumentError::Kind;

/// The longest description the services store (WANIPConnection:2 section 2.3.13 leaves it to the device;
/// 63 bytes is what common routers keep).
constexpr std::size_t maximumDescriptionBytes = 63;

std::string transportText(TransportProtocol transport) { return transport == TransportProtocol::tcp ? "TCP" : "UDP"; }

/// Printable ASCII without the characters XML escapes, so the text reads back as it was sent.
std::string descriptionText(const std::string& description) {
    // The limit counts bytes. Empty text passes, and any byte above 126 fails the range test
    // whether char is signed or not.
    bool valid = description.size() <= maximumDescriptionBytes &&
                 std::all_of(description.begin(), description.end(), [](char c) {
                     return c >= 32 && c <= 126 && c != '<' && c != '>' && c != '&' && c != '"' && c != '\'';
                 });
    if (!valid) refuse(Kind::invalidString, "NewPortMappingDescription");
    return description;
}

// Keeps an absent argument apart from one that is present but blank: the first gives nothing, the
// second gives text.
std::optional<std::string> trimmedOptional(const SOAPArguments& output, std::string_view name) {
    auto value = output[name];
    if (!value) return std::nullopt;
    return trimmedText(*value);
}

PortMappingEntry entry(const SOAPArguments& output) {
    PortMappingEntry read;
    read.internalPort = output.integer<std::uint16_t>("NewInternalPort");
    read.internalClient = trimmedText(output.string("NewInternalClient"));
    read.enabled = output.boolean("NewEnabled");
    // The one field that tolerates absence, read as empty text; it is also kept untrimmed, unlike
    // the client.
    read.description = output["NewPortMappingDescription"].value_or("");
    read.leaseDuration = output.integer<std::uint32_t>("NewLeaseDuration");
    return read;
}

}  // namespace

const UPnPServiceKinds& connectionServiceKinds() {
    // Built on first use and alive until the program ends, so the returned reference stays valid
    // for every action that shares it.
    static const UPnPServiceKinds kinds{UPnPServiceType::Kind::wanIPConnection, UPnPServiceType::Kind::wanPPPConnection};
    return kinds;
}

GetStatusInfo::Response GetStatusInfo::decode(const SOAPArguments& output) {
    Response read;
    read.connectionStatus = trimmedText(output.string("NewConnectionStatus"));
    read.lastConnectionError = trimmedOptional(output, "NewLastConnectionError");
    try {
        // The assignment runs only after the conversion succeeds, so a throw leaves `uptime` empty
        // and the fields read above intact.
        read.uptime = output.integer<std::uint32_t>("NewUptime");
    } catch (const UPnPDecodeFailure&) {
        // An uptime is informative only: a router that garbles it still reports a status.
    }
    return read;
}

ExternalAddressReport GetExternalIPAddress::decode(const SOAPArguments& output) {
    auto text = trimmedText(output["NewExternalIPAddress"].value_or(""));
    // Tested before the dotted quad is read, so 2001:db8::1 is reported as malformed. An absent
    // argument became empty text above and goes on to fromText.
    if (text.find(':') != std::string::npos) return {ExternalAddressReport::Malformed{}};
    return ExternalAddressReport::fromText(text);
}

SOAPArgumentList PortMappingKey::arguments() const {
    auto host = optionalIPv4Host("NewRemoteHost", remoteHost);
    // External port 0 is refused here, so no key can name a wildcard port. The host is checked
    // first and wins when both are bad.
    auto port = decimalWithin("NewExternalPort", externalPort, 1, 65535);
    return {{"NewRemoteHost", host}, {"NewExternalPort", port}, {"NewProtocol", transportText(transport)}};
}

SOAPArgumentList AddPortMapping::arguments() const {
    // Going through the key gives an added mapping the same first three arguments, in text and
    // order, that later delete or look it up. The pushes below set both the sending order and the
    // checking order.
    auto list = PortMappingKey{remoteHost, externalPort, transport}.arguments();
    list.push_back({"NewInternalPort", decimalWithin("NewInternalPort", internalPort, 1, 65535)});
    list.push_back({"NewInternalClient", ipv4Host("NewInternalClient", internalClient)});
    list.push_back({"NewEnabled", boolean(enabled)});
    list.push_back({"NewPortMappingDescription", descriptionText(description)});
    // Zero is accepted, as is 604800; 604801 is refused.
    list.push_back({"NewLeaseDuration", decimalWithin("NewLeaseDuration", leaseDuration, 0, maximumLeaseDuration)});
    return list;
}

PortMappingEntry GetSpecificPortMappingEntry::decode(const SOAPArguments& output) { return entry(output); }

std::optional<InternetAddress> PortMappingEntry::internalAddress() const {
    // Trims again because `internalClient` is a public field that need not have come from `entry`.
    return InternetAddress::parse(trimmedText(internalClient));
}

SOAPArgumentList GetGenericPortMappingEntry::arguments() const { return {{"NewPortMappingIndex", decimal(index)}}; }

GetGenericPortMappingEntry::Response GetGenericPortMappingEntry::decode(const SOAPArguments& output) {
    Response read;
    auto protocol = output.string("NewProtocol");
    auto folded = trimmedText(protocol);
    // Folds ASCII letters only, independent of locale: "tcp" with spaces around it becomes "TCP".
    // The untouched `protocol` is kept for the error.
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; });
    if (folded == "TCP") read.transport = TransportProtocol::tcp;
    else if (folded == "UDP") read.transport = TransportProtocol::udp;
    else raiseError(UPnPDecodeError{UPnPDecodeError::Kind::invalid, "NewProtocol", protocol});
    // Absent and blank both become empty text here, so a caller cannot tell them apart.
    read.remoteHost = trimmedOptional(output, "NewRemoteHost").value_or("");
    read.externalPort = output.integer<std::uint16_t>("NewExternalPort");
    read.entry = entry(output);
    return read;
}

}  // namespace vantely::UPnPActions
