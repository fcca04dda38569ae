#pragma once

#include <exception>
#include <utility>

namespace vantely::testing {

/// An error as a failed operation hands it on, for tables of failures.
template <class Error>
std::exception_ptr errorOf(Error error) {
    return std::make_exception_ptr(std::move(error));
}

}  // namespace vantely::testing
