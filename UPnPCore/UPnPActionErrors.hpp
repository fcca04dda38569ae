#pragma once

#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "PortMappingCore/AddressFamily.hpp"
#include "UPnPCore/RaisedError.hpp"

namespace vantely {

/// Why an action's input could not be sent. `name` is the argument's name, or
/// the action's for `unsupportedService`; `serviceType` is the refused
/// service's URN; `expected` is the family `wrongAddressFamily` wanted.
struct UPnPArgumentError {
    VANTELY_NESTED_ENUM(Kind, unsupportedService, wrongAddressFamily, invalidAddress, outOfRange, invalidString)

    Kind kind = Kind::unsupportedService;
    std::string name;
    std::string serviceType;
    AddressFamily expected = AddressFamily::ipv4;

    bool operator==(const UPnPArgumentError&) const = default;
};

/// Why an action's output arguments could not be read: a required one is
/// `missing`, or its text (`value`, as each accessor reports it) is `invalid`.
struct UPnPDecodeError {
    VANTELY_NESTED_ENUM(Kind, missing, invalid)

    Kind kind = Kind::missing;
    std::string name;
    std::string value;

    bool operator==(const UPnPDecodeError&) const = default;
};

using UPnPArgumentFailure = Raised<UPnPArgumentError>;
using UPnPDecodeFailure = Raised<UPnPDecodeError>;

}  // namespace vantely
