#pragma once

#include <tuple>

#include "Platform/Coding/FieldList.hpp"

namespace vantely {

/// The switches with which a user takes direct routes out of play; the relay
/// is never switched off.
struct TransportTestPolicy {
    bool directTCP = true;
    bool directUDP = true;

    /// Both switches on.
    static constexpr TransportTestPolicy defaultPolicy() { return {}; }

    friend bool operator==(const TransportTestPolicy&, const TransportTestPolicy&) = default;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("directTCP", &TransportTestPolicy::directTCP),
                          coding::field("directUDP", &TransportTestPolicy::directUDP)};
    }
};

}  // namespace vantely
