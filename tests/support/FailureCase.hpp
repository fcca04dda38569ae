#pragma once

#include <optional>

#include "Platform/Core/Enumeration.hpp"

namespace vantely::testing {

/// The case `operation` failed with, or nothing when it did not fail with
/// that enumeration's failure.
template <NamedEnum E, class Operation>
std::optional<E> failureCaseOf(Operation operation) {
    try {
        operation();
    } catch (const ::vantely::Failure<E>& failure) {
        return failure.code();
    }
    return std::nullopt;
}

}  // namespace vantely::testing
