#pragma once

#include <stdexcept>

namespace vantely::crypto {

/// A key that does not parse (wrong length, prefix or not on the curve).
class KeyParsingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A key agreement that produced no usable secret.
class KeyAgreementError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vantely::crypto
