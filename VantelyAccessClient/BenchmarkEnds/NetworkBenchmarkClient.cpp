/*
 * Holds what a benchmark client's tests share and decides whose turn it is. A run is admitted with
 * its resources, which occupy the single slot until they are released or the client closes.
 * Closing also sets a flag that is never cleared, so no run is admitted afterwards. The link and
 * the clocks are fixed at construction, and the changing state sits behind one lock.
 */
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkClient.hpp"

#include <utility>

namespace vantely {

namespace {

RendezvousTransport networkBenchmarkClientTransport(const URL& serviceURL, TransportTestPolicy testPolicy) {
    RendezvousTransport transport = RendezvousTransport::fromBaseURL(serviceURL, serviceURL.scheme() == "http");
    transport.testPolicy = testPolicy;
    return transport;
}

}  // namespace

NetworkBenchmarkClient::NetworkBenchmarkClient(NetworkBenchmarkLink link, const URL& serviceURL,
                                               TransportTestPolicy testPolicy, NetworkBenchmarkClientClocks clocks)
    : link_(std::move(link)),
      transport_(networkBenchmarkClientTransport(serviceURL, testPolicy)),
      clocks_(std::move(clocks)) {}

NetworkBenchmarkClient::~NetworkBenchmarkClient() { close(); }

void NetworkBenchmarkClient::close() {
    // Emptying the slot here does not open it to another run, because the closed flag is set in
    // the same locked step.
    std::shared_ptr<BenchmarkResources> running = state_.withLock([](State& state) {
        state.closed = true;
        state.hostPolicy.reset();
        return std::exchange(state.current, nullptr);
    });
    // Closed outside the lock, since the close actions are arbitrary code that may call back into
    // this client.
    if (running) running->close();
}

bool NetworkBenchmarkClient::admit(std::shared_ptr<BenchmarkResources> resources) {
    return state_.withLock([&](State& state) {
        // Both conditions are checked in the same locked step that fills the slot, so two runs
        // starting together cannot both be admitted.
        if (state.closed || state.current) return false;
        state.current = std::move(resources);
        return true;
    });
}

void NetworkBenchmarkClient::release() {
    // The resources are dropped after the lock is released: their last
    // owner's destruction closes them.
    std::shared_ptr<BenchmarkResources> ended =
        state_.withLock([](State& state) { return std::exchange(state.current, nullptr); });
}

bool NetworkBenchmarkClient::isClosed() const {
    return state_.withLock([](const State& state) { return state.closed; });
}

std::optional<TransportTestPolicy> NetworkBenchmarkClient::hostPolicy() const {
    return state_.withLock([](const State& state) { return state.hostPolicy; });
}

void NetworkBenchmarkClient::storeHostPolicy(TransportTestPolicy policy) {
    state_.withLock([&](State& state) { state.hostPolicy = policy; });
}

}  // namespace vantely
