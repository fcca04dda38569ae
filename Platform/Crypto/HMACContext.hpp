#pragma once

#include <initializer_list>
#include <memory>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Crypto/Hashing.hpp"

namespace vantely::crypto {

/// HMAC-SHA-256 under one key, prepared once: the keyed inner and outer
/// states are computed at construction and each MAC starts from a copy of
/// them by value, so authenticating many packets under one key costs no key
/// set-up and no allocation per packet. The prepared state is never modified after construction, so
/// one context may be used from any number of threads at once.
class HMACSHA256Context {
public:
    explicit HMACSHA256Context(ByteView key);
    ~HMACSHA256Context();
    HMACSHA256Context(HMACSHA256Context&&) noexcept;
    HMACSHA256Context& operator=(HMACSHA256Context&&) noexcept;
    HMACSHA256Context(const HMACSHA256Context&) = delete;
    HMACSHA256Context& operator=(const HMACSHA256Context&) = delete;

    /// The MAC of the concatenation of `parts`, as if they were one message.
    Digest authenticate(std::initializer_list<ByteView> parts) const;

private:
    struct Prepared;
    std::unique_ptr<Prepared> prepared_;
};

}  // namespace vantely::crypto
