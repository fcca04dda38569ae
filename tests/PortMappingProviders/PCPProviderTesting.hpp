#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PCPCore/EventDescriptions.hpp"
#include "PCPCore/MappingEvent.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "PortMappingEngine/InMemoryJournalStore.hpp"
#include "PortMappingEngine/MappingJournal.hpp"
#include "PortMappingEngine/ProviderContext.hpp"
#include "PortMappingProviders/PCPClientPool.hpp"
#include "tests/PCPProvider/ScriptedRouter.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"

// What the PCP provider's tests share: contexts on the loopback interface
// (where a scripted router answers) or on an interface the client refuses
// (so its client never sends anything), journals in memory, and events.

namespace vantely::testing {

inline const InternetAddress pcpTestExternal{192, 0, 1, 2};

/// The router and this host on 127.0.0.1 over lo; pinned to lo when
/// `pinned`, else without a system interface.
inline ProviderContext pcpLoopbackContext(std::uint64_t generation = 1, bool pinned = true) {
    ProviderContext context{NetworkGeneration(generation), NetworkFingerprint{"127.0.0.1|lo|127.0.0.1"},
                            Router{loopbackIPv4, NetworkInterface{"lo", 1, InterfaceKind::loopback}, loopbackIPv4},
                            loopbackIPv4, std::nullopt};
    if (pinned) context.systemInterface = NWInterface{"lo", 1};
    return context;
}

/// A context whose system interface is not the router's: its client's
/// checked run is refused, so the client stays idle and sends nothing.
inline ProviderContext pcpIdleContext(std::uint64_t generation = 1) {
    auto context = pcpLoopbackContext(generation);
    context.router.interface = NetworkInterface{"eth0", 2, InterfaceKind::wiredEthernet};
    return context;
}

/// A journal in memory, with its store kept for injecting failures.
struct PCPTestJournal {
    InMemoryJournalStore* store = nullptr;
    std::shared_ptr<MappingJournal> journal;

    PCPTestJournal() {
        auto owned = std::make_unique<InMemoryJournalStore>();
        store = owned.get();
        journal = std::make_shared<MappingJournal>(std::move(owned));
    }
    std::vector<JournalRecord> records() const { return store->saved(); }
};

inline MappingGrant pcpTestGrant(std::uint16_t port, std::uint32_t lifetime,
                                 WireProtocol wire = WireProtocol::pcp(PCPVersion::v2),
                                 std::optional<InternetAddress> external = pcpTestExternal) {
    const runtime::ContinuousInstant at{std::chrono::seconds(1000)};
    return MappingGrant{wire, external, port, lifetime, at, at + std::chrono::seconds(lifetime)};
}

inline MappingEvent pcpGranted(std::uint16_t port, std::uint32_t lifetime) {
    return {MappingEvent::Granted{pcpTestGrant(port, lifetime)}};
}
inline MappingEvent pcpChanged(std::uint16_t port, std::uint32_t lifetime) {
    return {MappingEvent::Changed{pcpTestGrant(port, lifetime)}};
}
inline MappingEvent pcpFailed(MappingFailure::Value failure, bool routerMayHold) {
    return {MappingEvent::Failed{{std::move(failure)}, routerMayHold}};
}
inline MappingEvent pcpDeleted(DeletionOutcome::Value outcome) { return {MappingEvent::Deleted{{std::move(outcome)}}}; }
inline const MappingEvent pcpRetrying{MappingEvent::Retrying{std::chrono::seconds(30)}};
inline const MappingEvent pcpExpired{MappingEvent::Expired{}};
inline const MappingEvent pcpUnconfirmed{MappingEvent::Unconfirmed{}};

/// Every value the stream gives until it ends.
template <class T>
std::vector<T> pcpDrain(const runtime::asio::any_io_executor& executor, const runtime::AsyncStream<T>& stream) {
    std::vector<T> values;
    while (auto value = awaitOn(executor, stream.next())) values.push_back(std::move(*value));
    return values;
}

/// Moves `clock` to each sleeper's deadline until `task` has ended.
template <class T>
void pcpAdvanceUntilEnded(runtime::VirtualClock& clock, const runtime::Task<T>& task) {
    for (;;) {
        ASSERT_TRUE(eventually([&] { return task.isFinished() || clock.sleeperCount() > 0; }));
        if (task.isFinished()) return;
        clock.advance(*clock.nextDeadline() - clock.now());
    }
}

}  // namespace vantely::testing
