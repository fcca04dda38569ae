// Fuzz target: port-mapping address text and netmasks. The input taken as
// text must parse only into an address whose printed form parses back equal
// and prints the same; a router's report of it must classify without a crash.
// Its first 32 bytes taken as two IPv6 values, and its first 8 as two IPv4
// values, are an address and a netmask: a prefix they give holds the address,
// prints as text that parses back, and is the prefix of its own length; every
// value of 128 bits prints as text that parses back equal.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include "FuzzDriver.hpp"
#include "PortMappingCore/AddressPrefix.hpp"
#include "PortMappingCore/IPv4SpecialRange.hpp"
#include "PortMappingCore/IPv6AddressClass.hpp"
#include "PortMappingCore/UpstreamTranslation.hpp"

namespace vantely {
namespace {

using fuzz::require;

void checkPrinted(const InternetAddress& address) {
    auto text = address.description();
    require(text.size() <= 39, "no address text longer than eight full groups");
    auto reparsed = InternetAddress::parse(text);
    require(reparsed && *reparsed == address, "a printed address parses back equal");
    require(reparsed->description() == text, "one printed form per address");
    require(address.ipv4().has_value() == (address.family() == AddressFamily::ipv4), "an IPv4 value only for IPv4");
    require(InternetAddress::fromIPv6Bytes(address.ipv6Bytes()) == address, "the 16 bytes give the address back");
}

void checkText(std::string_view text) {
    auto report = ExternalAddressReport::fromText(text);
    auto translation = upstreamTranslation(report);
    auto address = InternetAddress::parse(text);
    require(std::holds_alternative<ExternalAddressReport::Address>(report.value) == address.has_value(),
            "a report holds an address exactly when the text parses");
    if (!address) {
        require(!text.empty() || translation == UpstreamTranslation::hiddenByRouter, "no text hides the address");
        require(text.empty() || translation == UpstreamTranslation::invalidReport, "other text is an invalid report");
        return;
    }
    checkPrinted(*address);
    ipv6AddressClass(*address);
    if (auto ipv4 = address->ipv4()) ipv4SpecialRange(*ipv4);
}

void checkNetmask(const InternetAddress& address, const InternetAddress& netmask) {
    checkPrinted(address);
    checkPrinted(netmask);
    auto prefix = AddressPrefix::withNetmask(address, netmask);
    if (!prefix) return;
    require(prefix->family() == address.family(), "a prefix of the address's family");
    require(prefix->contains(address), "the prefix holds its address");
    require(AddressPrefix::withLength(address, prefix->length()) == prefix, "the prefix of its own length");
    require(AddressPrefix::withLength(prefix->network(), prefix->length()) == prefix, "the network has no host bits");
    auto slash = prefix->description().rfind('/');
    require(slash != std::string::npos && InternetAddress::parse(prefix->description().substr(0, slash)) ==
                                               prefix->network(),
            "the printed network parses back");
    if (auto broadcast = prefix->broadcast()) require(prefix->contains(*broadcast), "the prefix holds its broadcast");
}

void fuzzOne(ByteView input) {
    checkText(textOf(input));
    if (input.size() >= 8)
        checkNetmask(*InternetAddress::fromIPv4Bytes(input.subspan(0, 4)),
                     *InternetAddress::fromIPv4Bytes(input.subspan(4, 4)));
    if (input.size() >= 32)
        checkNetmask(*InternetAddress::fromIPv6Bytes(input.subspan(0, 16)),
                     *InternetAddress::fromIPv6Bytes(input.subspan(16, 16)));
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) { return vantely::fuzz::runStandalone(argc, argv, 256, "checked without a crash"); }

#endif
