#pragma once

// A peer TLS connection over a fake transport, on a virtual clock: the
// fixture of the connection's tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <memory>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/FakeSecureTransport.hpp"

namespace vantely::testing {

using runtime::testing::TestLoop;
using runtime::testing::waitUntil;

inline constexpr const char* userProtocol = "vantely-link-user/1";
inline constexpr const char* carrierProtocol = "vantely-stream-carrier/1";

/// The PeerTLSError case an operation failed with; nothing when it did not
/// fail that way.
template <class Operation>
std::optional<PeerTLSError> peerTLSErrorOf(Operation operation) {
    try {
        operation();
    } catch (const PeerTLSFailure& failure) {
        return failure.code();
    } catch (...) {
    }
    return std::nullopt;
}

class ConnectionFixture : public ::testing::Test {
protected:
    /// A wrapped connection (as a listener makes them) over `transport`.
    std::shared_ptr<PeerTLSConnection> wrap(std::shared_ptr<FakeSecureTransport> over,
                                            std::optional<std::string> alternative = std::nullopt) {
        return PeerTLSConnection::wrap(std::move(over), userProtocol, std::move(alternative), clock,
                                       [this] { ++closings; });
    }
    std::shared_ptr<FakeSecureTransport> fakeTransport(net::TransportPath path = wiredPathTo("198.51.100.7")) {
        auto made = std::make_shared<FakeSecureTransport>(loop.executor(), std::move(path));
        std::lock_guard lock(madeMutex);
        made_.push_back(made);
        return made;
    }
    /// Connections live on in tasks of the process-wide executors until those
    /// notice their close; the fakes they hold run on this test's loop, so the
    /// test ends only once every fake is released.
    void TearDown() override {
        connection.reset();
        transport.reset();
        waitUntil(
            [&] {
                std::lock_guard lock(madeMutex);
                return std::all_of(made_.begin(), made_.end(), [](const auto& fake) { return fake.expired(); });
            },
            "fake transports released");
    }
    runtime::Task<void> spawnStart(const std::shared_ptr<PeerTLSConnection>& connection) {
        return runtime::spawn(loop.executor(), [connection]() { return connection->start(); });
    }
    /// Starts the connection and lets the fake settle TLS 1.3 with the user protocol.
    void startReady(const std::shared_ptr<PeerTLSConnection>& connection, FakeSecureTransport& over) {
        auto started = spawnStart(connection);
        waitUntil([&] { return over.starts() == 1; }, "transport started");
        over.becomeReady();
        loop.wait(started);
        ASSERT_EQ(connection->phase(), PeerTLSConnection::Phase::ready);
    }
    /// The failure a task ended with.
    template <class T>
    std::exception_ptr failureOf(const runtime::Task<T>& task) {
        return runtime::testing::failureOf(loop, task);
    }
    template <class T>
    std::optional<PeerTLSError> peerTLSFailureOf(const runtime::Task<T>& task) {
        return peerTLSErrorOf([&] {
            if (auto failure = failureOf(task)) std::rethrow_exception(failure);
        });
    }
    /// Waits until the virtual clock has `count` sleepers (timers armed).
    void waitForSleepers(std::size_t count) {
        waitUntil([&] { return virtualClock.sleeperCount() == count; }, "timers asleep");
    }
    /// Waits until the one armed timer sleeps until `deadline`: a timer task
    /// reads the clock before it falls asleep, so time must not move between.
    void waitForTimerAt(runtime::ContinuousInstant deadline) {
        waitUntil([&] { return virtualClock.sleeperCount() == 1 && virtualClock.nextDeadline() == deadline; },
                  "timer asleep");
    }

    std::mutex madeMutex;
    std::vector<std::weak_ptr<FakeSecureTransport>> made_;
    TestLoop loop;
    runtime::VirtualClock virtualClock;
    HostAccessClock clock = HostAccessClock::over(virtualClock.clock(), [] { return 1'700'000'000.0; });
    std::atomic<int> closings{0};
    std::shared_ptr<FakeSecureTransport> transport = fakeTransport();
    std::shared_ptr<PeerTLSConnection> connection = wrap(transport);
};

}  // namespace vantely::testing
