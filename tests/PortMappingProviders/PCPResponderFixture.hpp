#pragma once

#include <memory>
#include <optional>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "PortMappingProviders/PCPAdapter.hpp"
#include "PortMappingProviders/PCPClientPool.hpp"
#include "tests/PCPProvider/ScriptedRouter.hpp"
#include "tests/PortMappingProviders/PCPProviderTesting.hpp"
#include "tests/PortMappingProviders/ProviderLabJournal.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"

// A router on the PCP server port of an address of its own, played by the
// test, and the live pool and adapter that reach it over lo, on a virtual
// clock the test moves. Made inside a scratch network namespace: the
// sockets of both sides belong to the namespace of the thread that makes
// the fixture.

namespace vantely::testing {

inline const InternetAddress pcpResponderRouterAddress{10, 77, 0, 1};
inline const InternetAddress pcpResponderClientAddress{10, 77, 0, 2};

/// The router and this host on addresses of their own on lo (which the
/// namespace's lo must carry), pinned to lo.
inline ProviderContext pcpResponderContext() {
    return ProviderContext{
        NetworkGeneration(1), NetworkFingerprint{"10.77.0.1|lo|10.77.0.2"},
        Router{pcpResponderRouterAddress, NetworkInterface{"lo", 1, InterfaceKind::loopback}, pcpResponderClientAddress},
        pcpResponderClientAddress, NWInterface{"lo", 1}};
}

class PCPResponderFixture {
public:
    /// Starts an attempt of the adapter in the fixture's context.
    runtime::Task<AttemptOutcome> startAttempt(MappingIntent intent, std::uint32_t lifetime) {
        return runtime::spawn(peer_.executor(),
                              adapter_.attempt(intent, lifetime, pcpResponderContext(), journal.journal()));
    }
    /// Moves the clock to each sleeper's deadline until `task` has ended.
    template <class T>
    void advanceUntilEnded(const runtime::Task<T>& task) {
        pcpAdvanceUntilEnded(clock, task);
    }
    /// Once the client sleeps until `wait` from now (and no sooner), moves
    /// the clock there.
    void advanceOnceDue(runtime::Clock::duration wait) {
        const auto due = clock.now() + wait;
        ASSERT_TRUE(eventually([&] { return clock.nextDeadline() == due; }));
        clock.advance(wait);
    }
    template <class T>
    T await(runtime::asio::awaitable<T> work) {
        return awaitOn(peer_.executor(), std::move(work));
    }
    template <class T>
    T await(runtime::Task<T>& task) {
        return awaitOn(peer_.executor(), task.value());
    }
    /// How many uses the context's session has; nothing once given back.
    std::optional<int> users() {
        const auto context = pcpResponderContext();
        return await(pool_->users(
            {context.generation, context.router.address, context.router.interface.name, context.clientAddress}));
    }
    runtime::asio::any_io_executor executor() { return peer_.executor(); }

    // In this order: the clock wakes its sleepers before the thread is joined.
    ScriptedRouter router{pcpServerPort, pcpResponderRouterAddress};

private:
    PeerThread peer_;

public:
    runtime::VirtualClock clock;
    ProviderLabJournal journal;

private:
    std::shared_ptr<PCPClientPool> pool_ = std::make_shared<PCPClientPool>(
        PCPClientPool::Environment{peer_.executor(), clock.clock()}, PCPClientPool::liveConfiguration());
    PCPAdapter adapter_{pool_};
};

}  // namespace vantely::testing
