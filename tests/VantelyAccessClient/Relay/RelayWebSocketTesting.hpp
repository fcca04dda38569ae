#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Records/RelaySessionEnded.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocket.hpp"
#include "VantelyAccessProtocol/ServiceSubprotocols.hpp"
#include "tests/VantelyAccessClient/Relay/HostControlConnectionTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/WebSocketPeer.hpp"

// Relay sockets on a test thread and a virtual clock, and the scripted relay
// of tests/support/relay_join_peer.py that they join.

namespace vantely::testing {

/// As failureOf, and "RelaySessionEnded.closed" for the relay's end of a session.
inline std::string relayFailureOf(const std::function<void()>& operation) {
    try {
        return failureOf(operation);
    } catch (const RelaySessionEndedFailure& failure) {
        return "RelaySessionEnded." + std::string(caseName(failure.code()));
    }
}

/// The scripted relay: it runs `steps` on every connection.
inline WebSocketPeer::Setup scriptedRelay(std::vector<std::string> steps) {
    WebSocketPeer::Setup setup = WebSocketPeer::plain(std::move(steps));
    setup.answer = std::string(service_subprotocol::relay);
    setup.script = "relay_join_peer.py";
    return setup;
}

class RelaySocketHarness {
public:
    static constexpr std::int64_t fixedNow = 1'800'000'000;

    RelayWebSocketOptions options() {
        RelayWebSocketOptions options;
        options.executor = thread.executor();
        options.clock = clock.clock();
        options.wallSeconds = [] { return fixedNow; };
        options.serviceHostName = "access.vantely.app";
        return options;
    }

    static RelayAllocation allocation(RelayRole role = RelayRole::host,
                                      std::optional<std::int64_t> carrierVersion = std::nullopt) {
        RelayAllocation allocation;
        allocation.sessionID = UUID::random();
        allocation.role = role;
        allocation.ticket = Bytes(RelayAllocation::ticketSize, 0x5a);
        allocation.relayShard = 5;
        allocation.carrierVersion = carrierVersion;
        return allocation;
    }

    std::shared_ptr<RelayWebSocket> socketTo(const WebSocketPeer& relay,
                                             std::optional<RelayChannelPacing> pacing = std::nullopt) {
        return RelayWebSocket::create(*URL::parse("ws://127.0.0.1:" + std::to_string(relay.port()) + "/v3/relay/5"),
                                      true, pacing, options());
    }

    void join(const std::shared_ptr<RelayWebSocket>& socket, const RelayAllocation& allocation,
              bool reattaching = false, std::optional<PairingSigner> signer = std::nullopt) {
        awaitOn(thread.executor(), socket->join(allocation, signer.value_or(device.signer()), reattaching));
    }

    runtime::Task<> startJoin(const std::shared_ptr<RelayWebSocket>& socket, const RelayAllocation& allocation) {
        return runtime::spawn(thread.executor(), socket->join(allocation, device.signer(), false));
    }

    /// Waits for the task's end and rethrows its failure.
    void awaitEnd(const runtime::Task<>& task) {
        runtime::asio::co_spawn(thread.executor(), task.value(), runtime::asio::use_future).get();
    }

    /// Waits until `count` tasks sleep on the virtual clock.
    void awaitSleepers(std::size_t count) const {
        while (clock.sleeperCount() != count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    TestDevice device = TestDevice::make("Studio Mac");
    TemporaryDirectory directory;
    PeerThread thread;
    /// Gone before the thread: its remaining sleepers wake while the thread still runs.
    runtime::VirtualClock clock;
};

}  // namespace vantely::testing
