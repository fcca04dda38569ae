#pragma once

// A benchmark client against a host end that listens for real peer TLS on
// loopback, with every deadline on a virtual clock: the fixture of the
// client's tests whose channel is real.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkFrame.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkClient.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Benchmark/NetworkBenchmarkLinkTesting.hpp"

namespace vantely::testing {

class BenchmarkClientRealPeersFixture : public ::testing::Test {
protected:
    void TearDown() override {
        resources->close();
        for (const auto& listener : listeners_) listener->close();
        for (const auto& connection : accepted()) connection->close();
        listeners_.clear();
        // Cancelled timers leave the virtual clock before it goes away.
        runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 0; }, "timers gone");
    }

    /// A started loopback listener of the benchmark protocol presenting
    /// `key`'s identity and admitting only the link's controller; its port.
    std::uint16_t listenAsHost(const crypto::P256PrivateKey& key) {
        PeerTLSListener::Configuration configuration;
        configuration.ports = {40000, 59999};
        configuration.applicationProtocol = std::string(BenchmarkFrame::applicationProtocol);
        configuration.loopbackOnly = true;
        configuration.parameters = [identity = PeerTLSIdentity(key), controller = host.controllerDevice.publicKey]()
            -> runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>> {
            co_return PeerTLSOptions::parameters(identity, std::string(BenchmarkFrame::applicationProtocol),
                                                 [controller](const Bytes& key) { return key == controller; });
        };
        configuration.accept = [this](std::shared_ptr<PeerTLSConnection> connection) {
            std::lock_guard lock(mutex_);
            accepted_.push_back(std::move(connection));
            return finished();
        };
        configuration.clock = client.hostClock();
        auto listener = PeerTLSListener::create(std::move(configuration));
        listeners_.push_back(listener);
        loop.run([listener] { return listener->start(); });
        return *listener->boundPort();
    }

    std::vector<std::shared_ptr<PeerTLSConnection>> accepted() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }

    /// The controller's TLS identity for a path's test.
    PeerTLSIdentity controllerTLS() const {
        return client.link().controllerIdentity(NetworkBenchmarkPath::localTCP, client.clocks().now()).tls;
    }

    runtime::VirtualClock virtualClock;
    /// What a test under way holds; closed first when the test ends.
    std::shared_ptr<BenchmarkResources> resources = std::make_shared<BenchmarkResources>();
    runtime::testing::TestLoop loop;
    BenchmarkHostSetUp host{
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()};
    NetworkBenchmarkClient client{host.link({}), *URL::parse("http://127.0.0.1:9"),
                                  TransportTestPolicy::defaultPolicy(),
                                  NetworkBenchmarkClientClocks{.clock = virtualClock.clock()}};

private:
    static runtime::asio::awaitable<void> finished() { co_return; }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<PeerTLSListener>> listeners_;
    std::vector<std::shared_ptr<PeerTLSConnection>> accepted_;
};

}  // namespace vantely::testing
