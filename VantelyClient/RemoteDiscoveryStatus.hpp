#pragma once

#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "VantelyClient/RemoteDiscoveryError.hpp"

namespace vantely {

/// Where a browse stands.
struct RemoteDiscoveryStatus {
    /// Held up by the error; browsing may recover.
    struct Waiting {
        RemoteDiscoveryError error;
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };
    /// Stopped by the error.
    struct Failed {
        RemoteDiscoveryError error;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Starting : PayloadFreeCase<Starting> {};
    struct Browsing : PayloadFreeCase<Browsing> {};
    using Value = std::variant<Waiting, Failed, Starting, Browsing>;

    Value value;

    friend bool operator==(const RemoteDiscoveryStatus&, const RemoteDiscoveryStatus&) = default;
};

}  // namespace vantely
