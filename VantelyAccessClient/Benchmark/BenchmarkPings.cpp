/*
 * Times pings from the moment a number is handed out to the moment its pong is accounted. A number
 * moves from the pending map to a sample under one lock, so the two sizes together count the pings
 * handed out so far, and the overall limit rests on that sum.
 */
#include "VantelyAccessClient/Benchmark/BenchmarkPings.hpp"

#include <chrono>
#include <utility>

#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"

namespace vantely {

BenchmarkPings::BenchmarkPings(runtime::Clock clock) : clock_(std::move(clock)) {}

std::optional<std::uint64_t> BenchmarkPings::sent() {
    // The clock is read outside the lock: a virtual clock takes a lock of its own.
    const runtime::ContinuousInstant handedOut = clock_.now();
    return state_.withLock([handedOut](State& state) -> std::optional<std::uint64_t> {
        // With 32 numbers unanswered, the next call gives nothing until a pong is accounted. After
        // 256 in all it gives nothing more, because an answer moves an entry to the samples
        // without lowering the sum.
        if (state.pending.size() >= maximumPending || state.pending.size() + state.samples.size() >= maximumPings)
            return std::nullopt;
        state.pending.emplace(++state.sequence, handedOut);
        return state.sequence;
    });
}

void BenchmarkPings::received(std::uint64_t sequence) {
    const runtime::ContinuousInstant answered = clock_.now();
    const bool accounted = state_.withLock([answered, sequence](State& state) {
        auto entry = state.pending.find(sequence);
        // Covers a number that was not handed out as well as a second pong for one already
        // answered, whose entry is gone.
        if (entry == state.pending.end()) return false;
        const std::chrono::duration<double, std::milli> roundTrip = answered - entry->second;
        state.pending.erase(entry);
        state.samples.push_back(roundTrip.count());
        return true;
    });
    if (!accounted) throw NetworkBenchmarkFailure(NetworkBenchmarkError::protocolViolation);
}

std::vector<double> BenchmarkPings::samples() const {
    return state_.withLock([](const State& state) { return state.samples; });
}

bool BenchmarkPings::hasPending() const {
    return state_.withLock([](const State& state) { return !state.pending.empty(); });
}

}  // namespace vantely
