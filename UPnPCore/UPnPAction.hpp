#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include "UPnPCore/SOAPArguments.hpp"
#include "UPnPCore/UPnPServiceType.hpp"

// The contract of a control action: its name, the service kinds it may be
// invoked on, its input arguments as validated text in the service's declared
// order (throwing UPnPArgumentFailure), and the decoder of its output
// arguments into its response (throwing UPnPDecodeFailure).

namespace vantely {

struct SOAPArgument {
    std::string name;
    std::string value;
    bool operator==(const SOAPArgument&) const = default;
};

using SOAPArgumentList = std::vector<SOAPArgument>;
using UPnPServiceKinds = std::vector<UPnPServiceType::Kind>;

/// The response of actions that return nothing.
struct UPnPEmptyResponse {
    bool operator==(const UPnPEmptyResponse&) const = default;
};

template <class Action>
concept UPnPAction = requires(const Action& action, const SOAPArguments& output) {
    typename Action::Response;
    { Action::name } -> std::convertible_to<std::string_view>;
    { Action::serviceKinds() } -> std::same_as<const UPnPServiceKinds&>;
    { action.arguments() } -> std::same_as<SOAPArgumentList>;
    { Action::decode(output) } -> std::same_as<typename Action::Response>;
};

}  // namespace vantely
