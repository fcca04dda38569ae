/*
 * Tests for empty text before parsing, so a missing address stays distinct from text that fails to
 * parse.
 */
#include "PortMappingCore/ExternalAddressReport.hpp"

namespace vantely {

ExternalAddressReport ExternalAddressReport::fromText(std::string_view text) {
    if (text.empty()) return {Empty{}};
    if (auto address = InternetAddress::parse(text)) return {Address{*address}};
    return {Malformed{}};
}

}  // namespace vantely
