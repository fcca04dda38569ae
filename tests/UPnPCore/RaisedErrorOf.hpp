#pragma once

#include <optional>

#include "UPnPCore/RaisedError.hpp"

namespace vantely::testing {

/// The error value `operation` raised, or nothing when it raised none.
template <class Error, class Operation>
std::optional<Error> raisedErrorOf(Operation operation) {
    try {
        operation();
    } catch (const Raised<Error>& raised) {
        return raised.error();
    }
    return std::nullopt;
}

}  // namespace vantely::testing
