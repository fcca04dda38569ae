#pragma once

#include <string_view>

#include "UPnPCore/UPnPAction.hpp"

namespace vantely::testing {

/// An action sending whatever arguments the test gives, on services of kind
/// `other`: envelopes and requests tested apart from the gateway's actions.
struct EchoAction {
    using Response = SOAPArguments;
    static constexpr std::string_view name = "Echo";
    static const UPnPServiceKinds& serviceKinds() {
        static const UPnPServiceKinds kinds{UPnPServiceType::Kind::other};
        return kinds;
    }
    SOAPArgumentList list;
    SOAPArgumentList arguments() const { return list; }
    static Response decode(const SOAPArguments& output) { return output; }
};

}  // namespace vantely::testing
