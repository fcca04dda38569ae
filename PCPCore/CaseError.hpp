#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/DescribedFailure.hpp"

// Failure enumerations whose cases may carry one value (a byte received, a
// mapping's identifier): the case, and the value of the cases that carry one.
// Thrown in `DescribedFailure`, whose message is "case" or "case(value)" and
// nothing else.

namespace vantely {

template <NamedEnum Case, class Payload>
struct CaseError {
    Case kind;
    /// Present exactly for the cases that carry a value.
    std::optional<Payload> payload;

    std::string description() const {
        std::string text(caseName(kind));
        if (!payload) return text;
        if constexpr (std::integral<Payload>)
            return text + "(" + std::to_string(static_cast<unsigned long long>(*payload)) + ")";
        else
            return text + "(" + payload->description() + ")";
    }

    friend bool operator==(const CaseError&, const CaseError&) = default;
    friend std::ostream& operator<<(std::ostream& out, const CaseError& error) { return out << error.description(); }
};

}  // namespace vantely

template <class Case, class Payload>
struct std::hash<vantely::CaseError<Case, Payload>> {
    std::size_t operator()(const vantely::CaseError<Case, Payload>& error) const noexcept {
        return vantely::hashValues(error.kind, error.payload);
    }
};
