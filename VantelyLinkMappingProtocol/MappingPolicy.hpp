#pragma once

#include <tuple>

#include "Platform/Coding/FieldList.hpp"

namespace vantely {

/// What a client allows the service to use.
struct MappingPolicy {
    /// Whether the operating system's own mapping service may stand in when the router protocols fail.
    bool systemFallback = false;

    friend bool operator==(const MappingPolicy&, const MappingPolicy&) = default;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("systemFallback", &MappingPolicy::systemFallback)};
    }
};

}  // namespace vantely
