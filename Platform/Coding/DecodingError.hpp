#pragma once

#include <stdexcept>
#include <string>

#include "Platform/Core/Enumeration.hpp"

namespace vantely::coding {

VANTELY_ENUM(DecodingErrorKind, typeMismatch, keyNotFound, valueNotFound, dataCorrupted)

/// The JSON layer's decoding failure: a document that does not parse, or that
/// does not have the structure of the record asked for.
class DecodingError : public std::runtime_error {
public:
    DecodingError(DecodingErrorKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    DecodingErrorKind kind() const noexcept { return kind_; }

private:
    DecodingErrorKind kind_;
};

/// The JSON layer's encoding failure (text that is not valid UTF-8).
class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vantely::coding
