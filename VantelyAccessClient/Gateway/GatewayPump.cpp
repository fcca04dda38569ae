// The two loops that drive a connection's diagnostics: a pump per direction
// and the transport sampler.

#include <algorithm>
#include <utility>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Gateway/GatewayStreamDiagnostics.hpp"
#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"

namespace vantely {

namespace {

std::optional<GatewayTransportBufferSnapshot> sampleOf(const GatewayByteStream& stream) {
    return stream.transportSnapshot ? stream.transportSnapshot() : std::nullopt;
}

}  // namespace

runtime::asio::awaitable<void> GatewayStreamDiagnostics::pump(GatewayByteStream from, GatewayByteStream to,
                                                              GatewayWritePermit permit, Direction direction) {
    for (;;) {
        beginRead(direction, clock_.now());
        std::optional<Bytes> chunk;
        try {
            // Two local legs carry a screen update in a few large chunks; any other leg keeps its 64 KiB.
            auto receiving = from.receiveChunk(std::min(from.chunkLimit, to.chunkLimit));
            chunk = co_await std::move(receiving);
        } catch (...) {
            finish(direction, clock_.now(), true);
            throw;
        }
        completeRead(chunk ? static_cast<std::int64_t>(chunk->size()) : 0, direction, clock_.now());
        if (!chunk) co_return;
        try {
            auto sending = to.sendChunk(std::move(*chunk), permit);
            co_await std::move(sending);
        } catch (...) {
            finish(direction, clock_.now(), true);
            throw;
        }
        finish(direction, clock_.now(), false);
    }
}

runtime::asio::awaitable<void> GatewayStreamDiagnostics::sampleTransports(GatewayByteStream native,
                                                                          GatewayByteStream peer) {
    // Whatever ends the sleep (the task's cancellation, a clock gone) ends
    // the sampling quietly: the sampler is never why a relay fails.
    try {
        auto token = co_await runtime::currentCancellation();
        while (!token.isCancelled()) {
            auto sleeping = clock_.sleep(GatewayTimings::sampleInterval);
            co_await std::move(sleeping);
            if (token.isCancelled()) break;
            recordTransports(sampleOf(native), sampleOf(peer));
            report(Outcome::changed, nullptr, clock_.now());
        }
    } catch (...) {
    }
}

}  // namespace vantely
