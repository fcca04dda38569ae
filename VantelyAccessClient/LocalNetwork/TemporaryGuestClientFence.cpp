/*
 * Keeps the generation and the live stream under one lock, so install and invalidate cannot
 * interleave.
 */
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestClientFence.hpp"

#include <utility>

namespace vantely {

std::int64_t TemporaryGuestClientFence::generation() const {
    return state_.withLock([](const State& state) { return state.generation; });
}

bool TemporaryGuestClientFence::install(std::int64_t generation, const GatewayByteStream& stream) {
    return state_.withLock([&](State& state) {
        // A route made at generation 3 is refused once invalidate has moved to 4. An installed
        // stream keeps its place until invalidate, even if it was closed elsewhere.
        if (state.generation != generation || state.stream) return false;
        state.stream = stream;
        return true;
    });
}

void TemporaryGuestClientFence::invalidate() {
    auto live = state_.withLock([](State& state) {
        ++state.generation;
        return std::exchange(state.stream, std::nullopt);
    });
    if (live) live->close();
}

}  // namespace vantely
