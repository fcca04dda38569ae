#pragma once

#include <memory>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Crypto/Hashing.hpp"

namespace vantely::crypto {

/// SHA-256 of a message that arrives in pieces (a stream), without holding it.
class SHA256Hasher {
public:
    SHA256Hasher();
    ~SHA256Hasher();
    SHA256Hasher(const SHA256Hasher&) = delete;
    SHA256Hasher& operator=(const SHA256Hasher&) = delete;

    void update(ByteView piece);
    /// The digest of everything given so far; the hasher is spent afterwards.
    Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vantely::crypto
