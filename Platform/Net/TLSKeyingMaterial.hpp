#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "Platform/Core/Bytes.hpp"

namespace vantely::net {

/// The connection cannot export keying material: it is not an established
/// TLS 1.3 connection, or the exporter itself failed.
class TLSKeyingMaterialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The TLS 1.3 exporter (RFC 8446 section 7.5) of an established connection:
/// `length` bytes under `label` (its bytes, no terminator) and `context` (used
/// as the context value even when empty). Both ends of one connection obtain
/// the same bytes; any other connection yields unrelated ones.
Bytes exportKeyingMaterial(SSL* connection, std::string_view label, ByteView context, std::size_t length);

}  // namespace vantely::net
