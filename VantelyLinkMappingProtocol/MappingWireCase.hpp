#pragma once

#include <string_view>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"

// The two shapes of the cases of the mapping messages' payload enumerations:
// a case without payload, written {"name":{}}, and a case with one unlabelled
// payload, written {"name":{"_0":payload}}. The name is a reference to an
// inline constant, so every case is a type of its own.

namespace vantely::mapping_wire {

template <const std::string_view& name>
struct EmptyCase {
    static constexpr std::string_view caseName = name;
    friend bool operator==(const EmptyCase&, const EmptyCase&) = default;
    static constexpr auto codingFields() { return std::tuple{}; }
};

template <class Payload, const std::string_view& name>
struct UnlabelledCase {
    static constexpr std::string_view caseName = name;
    Payload value{};
    friend bool operator==(const UnlabelledCase&, const UnlabelledCase&) = default;
    static constexpr auto codingFields() { return std::tuple{coding::field("_0", &UnlabelledCase::value)}; }
};

inline constexpr std::string_view eligibleName = "eligible", ineligibleName = "ineligible", requestedName = "requested",
                                  installedName = "installed", lostName = "lost", unavailableName = "unavailable",
                                  fencedName = "fenced", statusName = "status";

}  // namespace vantely::mapping_wire
