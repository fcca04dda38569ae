/*
 * Supplies the working host, client and policy behind the NetworkBenchmarkEnds functions. live()
 * fills them with lambdas that carry their own copies of the clocks, so they stay usable after it
 * returns. Opening a host goes through a coroutine that waits for the real host and then wraps it,
 * while a client is built together with its wrapper at once. Both wrappers only forward calls to
 * the object they hold.
 */
#include <memory>
#include <utility>

#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkClient.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkHost.hpp"
#include "VantelyLinkPlatform/Connectivity/TransportTestSettings.hpp"
#include "VantelyLinkUI/NetworkBenchmarkEnds.hpp"

namespace vantely {

namespace {

class NetworkBenchmarkLiveHost final : public NetworkBenchmarkHostEnd {
public:
    explicit NetworkBenchmarkLiveHost(std::shared_ptr<NetworkBenchmarkHost> host) : host_(std::move(host)) {}
    NetworkBenchmarkLink currentLink() const override { return host_->currentLink(); }
    void stop() override { host_->stop(); }

private:
    std::shared_ptr<NetworkBenchmarkHost> host_;
};

class NetworkBenchmarkLiveClient final : public NetworkBenchmarkClientEnd {
public:
    NetworkBenchmarkLiveClient(NetworkBenchmarkLink link, const URL& serviceURL, TransportTestPolicy policy,
                               NetworkBenchmarkClientClocks clocks)
        : client_(std::move(link), serviceURL, policy, std::move(clocks)) {}
    runtime::asio::awaitable<NetworkBenchmarkResult> run(NetworkBenchmarkPath path, NetworkBenchmarkOptions options,
                                                         std::function<void(std::string_view)> stage) override {
        // Not a coroutine itself: the client's awaitable goes straight to the caller.
        return client_.run(path, options, std::move(stage));
    }
    void close() override { client_.close(); }

private:
    NetworkBenchmarkClient client_;
};

// Takes its parameters by value because the body first runs when awaited, after the calling lambda
// and its local `environment` are gone; references would dangle.
runtime::asio::awaitable<std::shared_ptr<NetworkBenchmarkHostEnd>> networkBenchmarkOpenLiveHost(
    URL serviceURL, TransportTestPolicy policy, NetworkBenchmarkEnds::HostEvent event,
    NetworkBenchmarkHost::Environment environment) {
    // A failed open throws out of this co_await to whoever awaits, before any wrapper exists.
    auto host = co_await NetworkBenchmarkHost::open(std::move(serviceURL), policy, std::move(event),
                                                    std::move(environment));
    co_return std::make_shared<NetworkBenchmarkLiveHost>(std::move(host));
}

}  // namespace

NetworkBenchmarkEnds NetworkBenchmarkEnds::live(runtime::Clock clock, std::function<std::int64_t()> wallSeconds) {
    NetworkBenchmarkEnds ends;
    ends.openHost = [clock, wallSeconds](URL serviceURL, TransportTestPolicy policy, HostEvent event) {
        NetworkBenchmarkHost::Environment environment;
        environment.clock = clock;
        environment.now = wallSeconds;
        return networkBenchmarkOpenLiveHost(std::move(serviceURL), policy, std::move(event), std::move(environment));
    };
    ends.makeClient = [clock](NetworkBenchmarkLink link, const URL& serviceURL, TransportTestPolicy policy) {
        NetworkBenchmarkClientClocks clocks;
        clocks.clock = clock;
        return std::make_shared<NetworkBenchmarkLiveClient>(std::move(link), serviceURL, policy, std::move(clocks));
    };
    // Settings are looked up at each call, not when live() runs. An exception passes through to
    // NetworkBenchmarkModel::loadPolicy, which then uses the default policy.
    ends.loadPolicy = [] { return TransportTestSettings::live().load(); };
    return ends;
}

}  // namespace vantely
