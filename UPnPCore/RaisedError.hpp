#pragma once

#include <exception>
#include <string>

#include "Platform/Core/Enumeration.hpp"

// The exception that carries an error value whose cases hold payloads (an
// offending header value, a status code): callers catch it and read the whole
// value; it prints only the case name, so router text never reaches a log
// through an exception message.

namespace vantely {

template <class Error>
concept CasedError = requires(const Error& error) {
    { caseName(error.kind) };
};

template <CasedError Error>
class Raised : public std::exception {
public:
    explicit Raised(Error error) : error_(std::move(error)), text_(caseName(error_.kind)) {}
    const Error& error() const noexcept { return error_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Error error_;
    std::string text_;
};

template <CasedError Error>
[[noreturn]] void raiseError(Error error) {
    throw Raised<Error>(std::move(error));
}

}  // namespace vantely
