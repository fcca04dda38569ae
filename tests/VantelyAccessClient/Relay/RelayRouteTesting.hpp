#pragma once

// A controller's relay route against a rendezvous service scripted in the
// test: every signed request is recorded, and a connect is answered with an
// allocation built to match it (or whatever the test makes of that).

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoute.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {

class ScriptedRendezvous {
public:
    using Answer = std::function<RendezvousResponse::Result(const SignedPairing<RendezvousRequest>& connect)>;

    explicit ScriptedRendezvous(Answer answer) : shared_(std::make_shared<Shared>()) {
        shared_->answer = std::move(answer);
    }

    /// A transport whose relay base is `relayURL` ("ws://127.0.0.1:PORT/v3/relay").
    RendezvousTransport transport(const URL& relayURL) const {
        return RendezvousTransport(relayURL, std::nullopt, [shared = shared_](SignedPairing<RendezvousRequest> sent) {
            return exchange(shared, std::move(sent));
        });
    }

    /// Connect replies wait until release(); a cancelled exchange fails.
    void hold() { shared_->held = runtime::Completion<void>(); }
    void release() {
        if (shared_->held) shared_->held->resume();
    }

    /// How many requests of the operation's kind (RendezvousRequest::Connect, say) came.
    template <class Operation>
    std::size_t count() const {
        std::lock_guard lock(shared_->mutex);
        std::size_t found = 0;
        for (const auto& sent : shared_->sent) found += std::holds_alternative<Operation>(sent.payload.operation);
        return found;
    }

    template <class Operation>
    void awaitCount(std::size_t expected) const {
        std::unique_lock lock(shared_->mutex);
        shared_->arrived.wait(lock, [&] {
            std::size_t found = 0;
            for (const auto& sent : shared_->sent) found += std::holds_alternative<Operation>(sent.payload.operation);
            return found >= expected;
        });
    }

    std::vector<SignedPairing<RendezvousRequest>> sent() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->sent;
    }

private:
    struct Shared {
        Answer answer;
        std::optional<runtime::Completion<void>> held;
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<SignedPairing<RendezvousRequest>> sent;
    };

    static runtime::asio::awaitable<RendezvousResponse::Result> exchange(std::shared_ptr<Shared> shared,
                                                                          SignedPairing<RendezvousRequest> sent) {
        {
            std::lock_guard lock(shared->mutex);
            shared->sent.push_back(sent);
        }
        shared->arrived.notify_all();
        if (!std::holds_alternative<RendezvousRequest::Connect>(sent.payload.operation))
            co_return RendezvousResponse::Ok{};
        if (shared->held) co_await shared->held->wait();
        co_return shared->answer(sent);
    }

    std::shared_ptr<Shared> shared_;
};

/// A host, a controller paired to it, the route between them and a wall clock that stands still.
struct RelayRouteParties {
    static constexpr std::int64_t now = 1'800'000'000;

    TestDevice host = TestDevice::make("Studio Mac");
    TestDevice controller = TestDevice::make("Laptop");
    AccessRoute route{AccessRoute::Paired{UUID::random(), host.device.id}};

    /// A valid allocation answering `connect`: its ends 60 and 90 s away,
    /// on the last relay shard that serves the route.
    RelayAllocation allocationFor(const SignedPairing<RendezvousRequest>& connect,
                                  std::optional<std::int64_t> carrierVersion = std::nullopt) const {
        UUID lease = UUID::random();
        RendezvousRequest heartbeat{route,        host.device,  RendezvousRequest::Heartbeat{lease, 1, {}},
                                    now,          UUID::random(), std::nullopt, std::nullopt};
        RelayAllocation allocation;
        allocation.request = connect;
        allocation.presence = HostPresence{host.sign(heartbeat), lease, now + RelayAllocation::maximumPresenceSeconds};
        allocation.sessionID = std::get<RendezvousRequest::Connect>(connect.payload.operation).sessionID;
        allocation.role = RelayRole::controller;
        allocation.ticket = Bytes(RelayAllocation::ticketSize, 0x42);
        allocation.expiresAt = now + RelayAllocation::maximumAllocationSeconds;
        allocation.relayShard = route.shardIndex() * 4 + 3;
        allocation.carrierVersion = carrierVersion;
        return allocation;
    }

    /// A connect answered by allocationFor, changed by `change`.
    ScriptedRendezvous::Answer granting(std::function<void(RelayAllocation&)> change = nullptr) const {
        return [this, change](const SignedPairing<RendezvousRequest>& connect) -> RendezvousResponse::Result {
            auto allocation = allocationFor(connect);
            if (change) change(allocation);
            return RendezvousResponse::Allocation{std::move(allocation)};
        };
    }

    RelayControllerRouteRequest request(RendezvousTransport transport) const {
        return {route, host.device, controller.signer(), std::move(transport), now, nullptr, DirectNetworkPolicy{},
                nullptr, UUID::random()};
    }

    ServiceRelayRouteOptions options(runtime::asio::any_io_executor executor, runtime::Clock clock) const {
        ServiceRelayRouteOptions options;
        options.executor = std::move(executor);
        options.clock = std::move(clock);
        options.wallSeconds = [] { return now; };
        return options;
    }
};

}  // namespace vantely::testing
