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

}  // namespace vantely
