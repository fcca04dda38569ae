#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/Hashing.hpp"

// Failure enumerations whose cases may carry one value (a byte received, a
// mapping's identifier): the case, and the value of the cases that carry one.
// Thrown in `CaseFailure`, which prints "case" or "case(value)" and nothing
// else.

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

template <class Error>
class CaseFailure : public std::exception {
public:
    explicit CaseFailure(Error error) : error_(std::move(error)), text_(error_.description()) {}
    const Error& error() const noexcept { return error_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Error error_;
    std::string text_;
};

}  // namespace vantely

template <class Case, class Payload>
struct std::hash<vantely::CaseError<Case, Payload>> {
    std::size_t operator()(const vantely::CaseError<Case, Payload>& error) const noexcept {
        return vantely::hashValues(error.kind, error.payload);
    }
};
