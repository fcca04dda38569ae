/*
 * Builds the XML text of a gateway description for tests that parse it, in one of two forms chosen
 * by a flag. Tests compare literal values from it, such as the UDNs, the control paths and the
 * order of the services, so a change to the text has to be matched there.
 */
#pragma once

#include <string>

// Descriptions shaped as a common open-source gateway daemon serves them: an
// InternetGatewayDevice holding a WANDevice (with WANCommonInterfaceConfig)
// that holds a WANConnectionDevice with the connection service and, in the
// IGD:2 form, the IPv6 firewall control service.

namespace vantely::testing {

// The IGD:2 form holds four services and the other form three. The version digit goes into the
// three device types and the WANIPConnection type; the remaining service types stay at 1 in both
// forms.
inline std::string gatewayDescription(bool igd2) {
    std::string version = igd2 ? "2" : "1";
    // Placed after the connection service, so it is the last service in document order. In the
    // other form the empty string leaves nothing behind at that spot.
    std::string firewall = igd2 ? R"(<service>
<serviceType>urn:schemas-upnp-org:service:WANIPv6FirewallControl:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPv6Firewall1</serviceId>
<SCPDURL>/WANIP6FCSCPD.xml</SCPDURL>
<controlURL>/ctl/IP6FCtl</controlURL>
<eventSubURL>/evt/IP6FCtl</eventSubURL>
</service>
)" : "";
    // The raw string starts right at the XML declaration, since XML allows nothing, not even a
    // line break, in front of it.
    return R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0" configId="1337">
<specVersion><major>1</major><minor>1</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:)" + version + R"(</deviceType>
<friendlyName>Lab router</friendlyName>
<manufacturer>Lab</manufacturer>
<manufacturerURL>http://example.org/</manufacturerURL>
<modelDescription>Lab router</modelDescription>
<modelName>Lab router</modelName>
<modelNumber>20240101</modelNumber>
<UDN>uuid:11111111-2222-3333-4444-555555555555</UDN>
<serviceList>
<service>
<serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>
<serviceId>urn:upnp-org:serviceId:L3Forwarding1</serviceId>
<SCPDURL>/L3F.xml</SCPDURL>
<controlURL>/ctl/L3F</controlURL>
<eventSubURL>/evt/L3F</eventSubURL>
</service>
</serviceList>
<deviceList>
<device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:)" + version + R"(</deviceType>
<friendlyName>WANDevice</friendlyName>
<UDN>uuid:11111111-2222-3333-4444-555555555556</UDN>
<serviceList>
<service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<SCPDURL>/WANCfg.xml</SCPDURL>
<controlURL>/ctl/CmnIfCfg</controlURL>
<eventSubURL>/evt/CmnIfCfg</eventSubURL>
</service>
</serviceList>
<deviceList>
<device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:)" + version + R"(</deviceType>
<friendlyName>WANConnectionDevice</friendlyName>
<UDN>uuid:11111111-2222-3333-4444-555555555557</UDN>
<serviceList>
<service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:)" + version + R"(</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<SCPDURL>/WANIPCn.xml</SCPDURL>
<controlURL>/ctl/IPConn</controlURL>
<eventSubURL>/evt/IPConn</eventSubURL>
</service>
)" + firewall + R"(</serviceList>
</device>
</deviceList>
</device>
</deviceList>
<presentationURL>http://192.168.1.1/</presentationURL>
</device>
</root>
)";
}

}  // namespace vantely::testing
