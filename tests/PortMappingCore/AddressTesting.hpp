#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "PortMappingCore/InternetAddress.hpp"

namespace vantely::testing {

/// The address a literal of a test names; a literal that does not parse fails
/// the test and gives ::.
inline InternetAddress parsedAddress(std::string_view text) {
    auto address = InternetAddress::parse(text);
    if (!address) ADD_FAILURE() << "not an address: " << text;
    return address.value_or(InternetAddress::anyIPv6);
}

}  // namespace vantely::testing
