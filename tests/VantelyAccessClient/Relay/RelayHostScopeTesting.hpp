#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "tests/VantelyAccessClient/Relay/HostControlConnectionTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Await.hpp"

// A host relay scope on a test thread and a virtual clock, with everything
// it tells its owner and every rendezvous request it sends written down.

namespace vantely::testing {

/// Entries written from any thread, read in order, awaited by count.
class EntryLog {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        added_.notify_all();
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    /// Waits until at least `count` entries were written; all of them.
    std::vector<std::string> awaitCount(std::size_t count) const {
        std::unique_lock lock(mutex_);
        added_.wait(lock, [&] { return entries_.size() >= count; });
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<std::string> entries_;
};

inline std::string operationName(const RendezvousRequest::Operation& operation) {
    return std::visit([](const auto& value) { return std::string(std::decay_t<decltype(value)>::caseName); },
                      operation);
}

/// The host's side of one scope: its device, route, listener port and switches.
class HostScopeHarness {
public:
    static constexpr std::int64_t fixedNow = HostControlHarness::fixedNow;

    /// Control connections go to the scripted peer on `controlPort`.
    explicit HostScopeHarness(std::uint16_t controlPort = 1)
        : transport_(*URL::parse("ws://127.0.0.1:1/v3/relay"),
                     URL::parse("ws://127.0.0.1:" + std::to_string(controlPort) + "/v3/control"),
                     [this](SignedPairing<RendezvousRequest> request)
                         -> runtime::asio::awaitable<RendezvousResponse::Result> {
                         sent.add(operationName(request.payload.operation));
                         co_return RendezvousResponse::Ok{};
                     }) {}

    RelayHostScope::Parts parts() {
        return RelayHostScope::Parts{
            .signer = host.signer(),
            .transport = transport_,
            .route = [this]() -> runtime::asio::awaitable<AccessRoute> { co_return route; },
            .port = [this]() -> std::optional<std::uint16_t> {
                std::lock_guard lock(mutex_);
                return port_;
            },
            .verify = [](RelayAllocation) -> runtime::asio::awaitable<void> { co_return; },
            .onFailure = [this] { reports.add("onFailure"); },
            .now = [] { return fixedNow; },
            .availability = [this](RelayHostAvailability availability) {
                reports.add(std::string(caseName(availability)));
            },
            .tunnelObservation = nullptr,
            .pathObservation = nullptr,
            .testPolicy = [this] {
                std::lock_guard lock(mutex_);
                return policy_;
            }};
    }

    RelayHostScopeOptions options() {
        RelayHostScopeOptions options;
        options.clock = clock.clock();
        options.jitter = [] { return 1.0; };
        options.control.clock = clock.clock();
        options.control.serviceHostName = "access.vantely.app";
        options.control.executor = thread.executor();
        // No path watching: the tests change what they publish themselves.
        options.control.pathWatch = [](std::function<void()>) { return std::function<void()>([] {}); };
        return options;
    }

    std::shared_ptr<RelayHostScope> make() { return RelayHostScope::create(parts(), options()); }

    /// start() as a task on the test thread.
    runtime::Task<> startTask(const std::shared_ptr<RelayHostScope>& scope) {
        return runtime::spawn(thread.executor(), [scope]() { return scope->start(); });
    }
    /// How start() ended, in failureOf's words.
    std::string start(const std::shared_ptr<RelayHostScope>& scope) {
        auto task = startTask(scope);
        return failureOf([&] { awaitEnd(task); });
    }
    void awaitEnd(const runtime::Task<>& task) {
        runtime::asio::co_spawn(thread.executor(), task.value(), runtime::asio::use_future).get();
    }

    void setPort(std::optional<std::uint16_t> port) {
        std::lock_guard lock(mutex_);
        port_ = port;
    }
    void setPolicy(TransportTestPolicy policy) {
        std::lock_guard lock(mutex_);
        policy_ = policy;
    }

    /// Waits until the earliest sleeper on the clock is due `after` from now.
    void awaitSleeperDue(runtime::Clock::duration after) const {
        auto deadline = clock.now() + after;
        while (clock.nextDeadline() != deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    TestDevice host = TestDevice::make("Studio Mac");
    AccessRoute route{AccessRoute::Paired{UUID::random(), UUID::random()}};
    /// Availability case names and "onFailure", in the order they came.
    EntryLog reports;
    /// The operation of every rendezvous request sent.
    EntryLog sent;
    PeerThread thread;
    /// Gone before the thread: its remaining sleepers wake while the thread still runs.
    runtime::VirtualClock clock;

private:
    std::mutex mutex_;
    std::optional<std::uint16_t> port_ = 50123;
    TransportTestPolicy policy_;
    RendezvousTransport transport_;
};

}  // namespace vantely::testing
