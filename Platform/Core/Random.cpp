#include "Platform/Core/Random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace vantely {

void fillRandom(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without entropy no key, nonce or secret can be made safely.
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
}

Bytes randomBytes(std::size_t count) {
    Bytes bytes(count);
    fillRandom(bytes);
    return bytes;
}

std::uint64_t randomBelow(std::uint64_t bound) {
    if (bound <= 1) return 0;
    // 2^64 mod bound values at the bottom would make the low results likelier.
    const std::uint64_t rejected = (0 - bound) % bound;
    for (;;) {
        std::uint64_t draw = 0;
        fillRandom(std::span(reinterpret_cast<std::uint8_t*>(&draw), sizeof draw));
        if (draw >= rejected) return draw % bound;
    }
}

}  // namespace vantely
