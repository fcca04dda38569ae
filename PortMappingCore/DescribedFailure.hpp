#pragma once

#include <exception>
#include <string>

// The exception that carries an error value whose description is safe to
// log (it renders case names, addresses and the system's own texts, never
// what a router sent): callers catch it and read the whole value.

namespace vantely {

template <class Error>
class DescribedFailure : public std::exception {
public:
    explicit DescribedFailure(Error error) : error_(std::move(error)), text_(error_.description()) {}
    const Error& error() const noexcept { return error_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Error error_;
    std::string text_;
};

}  // namespace vantely
