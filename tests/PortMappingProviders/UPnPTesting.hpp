/*
 * Lets a test queue a gateway's answers, hand a table of mapper functions to the code it checks,
 * and read back what was asked and when. The table comes from ScriptedGateway::functions: its
 * operations log the call, then take the next scripted answer, and map and renew also run the
 * caller's journal callback before they answer. UPnPProviderTest ties the gateway to one
 * VirtualClock and to a journal whose store can fail chosen saves. The functions hold the
 * gateway's address, so it has to outlive each table and each unfinished call.
 */
#pragma once

// The UPnP provider against a gateway played by the test: a mapper whose
// operations answer from scripts, logged with the virtual time of each call,
// over an in-memory journal and on a virtual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "PortMappingEngine/InMemoryJournalStore.hpp"
#include "PortMappingEngine/MappingJournal.hpp"
#include "PortMappingProviders/UPnPMapperFunctions.hpp"
#include "PortMappingProviders/UPnPProviderEnvironment.hpp"
#include "UPnPCore/HTTPEndpoint.hpp"
#include "tests/PortMappingCore/AddressTesting.hpp"
#include "tests/PortMappingEngine/CoordinatorTesting.hpp"
#include "tests/PortMappingEngine/ScriptedProviders.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {

/// The home router's WANIPConnection:2 service, its control URL on `controlPort`.
inline IGDIdentity homeGateway(std::string udn = "uuid:home-gateway", std::uint16_t controlPort = 5000) {
    // The result of make is dereferenced unchecked, so `controlPort` has to be one that it
    // accepts.
    return IGDIdentity{std::move(udn), *HTTPEndpoint::make(parsedAddress("192.168.1.1"), controlPort, "/ctl/IPConn"),
                       UPnPServiceType(UPnPServiceType::Kind::wanIPConnection, 2), 2};
}

inline UPnPMappingMarker upnpTestMarker() { return *UPnPMappingMarker::parse("00c0ffee00c0ffee"); }

/// The record of a mapping of 192.168.1.20:40000 on `externalPort`.
inline UPnPMappingRecord upnpRecord(std::uint16_t externalPort = 40000, std::uint32_t lease = 1800,
                                    IGDIdentity gateway = homeGateway()) {
    // Internal address and default lease match what ScriptedGateway puts in its own records. A
    // record built here can therefore be compared with one journaled for a TCP request on port
    // 40000 with upnpTestMarker.
    return UPnPMappingRecord{
        std::move(gateway), externalPort, TransportProtocol::tcp, parsedAddress("192.168.1.20"), 40000,
        upnpTestMarker(),   lease};
}

inline ExternalAddressReport reportOf(std::string_view address) {
    return ExternalAddressReport{ExternalAddressReport::Address{parsedAddress(address)}};
}

// Passing no address gives a status that was read but carries no address report, unlike an absent
// entry in ScriptedGateway::statuses.
inline UPnPRouterStatus routerStatus(std::string connection, std::optional<ExternalAddressReport> address) {
    return UPnPRouterStatus{{std::move(connection), std::nullopt, std::nullopt}, std::move(address)};
}

inline UPnPControlError channelFailure(HTTPChannelReason::Kind reason) {
    UPnPControlError error;
    error.kind = UPnPControlError::Kind::transport;
    error.transport.reason.kind = reason;
    return error;
}

/// Seconds of virtual time as text: "60", "30.2".
inline std::string upnpSecondsText(runtime::ContinuousInstant instant) {
    std::ostringstream text;
    // Default stream formatting keeps six significant digits and drops trailing zeros: 60.0
    // becomes "60", but 12345.67 becomes "12345.7". Expected log entries must be written in that
    // form.
    text << std::chrono::duration<double>(instant.time_since_epoch()).count();
    return text.str();
}

/// A gateway whose every answer comes from a script; each call is logged as
/// "<operation>@<virtual seconds>".
class ScriptedGateway {
public:
    // The clock should come from the VirtualClock that the tested code sleeps on, or the logged
    // times will not line up with its waits.
    explicit ScriptedGateway(runtime::Clock clock, IGDIdentity identity = homeGateway())
        : clock_(std::move(clock)), identity_(std::move(identity)) {}

    /// Answers a map: journals the candidates (their external ports) in turn,
    /// then answers what `result` makes of the last journaled record.
    using MapScript = std::function<UPnPMappingResult(const UPnPMappingRecord& last)>;
    struct Map {
        // May be empty: nothing is journaled then, and `result` receives the default upnpRecord().
        std::vector<std::uint16_t> candidates;
        // Called without a check once every candidate is journaled, so it must be set unless a
        // journal failure is expected first.
        MapScript result;
    };

    // Tables made through withLease draw on these same queues, because their functions point back
    // to this gateway.
    ScriptedAnswers<Map> maps;
    ScriptedAnswers<UPnPRenewal> renewals;
    ScriptedAnswers<UPnPEntryCheck> checks;
    ScriptedAnswers<UPnPDeletion> deletions;
    /// Absent: the status could not be read.
    ScriptedAnswers<std::optional<UPnPRouterStatus>> statuses;

    // Returns a copy made under the lock, so a test can inspect it while a task on another thread
    // adds entries.
    std::vector<std::string> calls() const {
        return log_->withLock([](const std::vector<std::string>& calls) { return calls; });
    }
    /// The leases the adapter's copies asked for.
    std::vector<std::uint32_t> leases() const {
        // Includes the lease of the first table: functions() followed by withLease(600) gives
        // {1800, 600}.
        return leases_->withLock([](const std::vector<std::uint32_t>& leases) { return leases; });
    }
    /// The records given to remove.
    std::vector<UPnPMappingRecord> removed() const {
        return removed_->withLock([](const std::vector<UPnPMappingRecord>& records) { return records; });
    }

    UPnPMapperFunctions functions(std::uint32_t lease = 1800) {
        leases_->withLock([&](std::vector<std::uint32_t>& leases) { leases.push_back(lease); });
        // These lambdas are not coroutines themselves. They pass `this` and the lease on to member
        // coroutines, so a call already made does not depend on the table or its closures staying
        // alive.
        return UPnPMapperFunctions{
            .map = [this, lease](UPnPMappingRequest request,
                                 UPnPMappingJournal journal) { return mapped(std::move(request), journal, lease); },
            .renew = [this](UPnPMapping, UPnPRenewalJournal journal) { return renewed(journal); },
            .check = [this](UPnPMappingRecord) { return answered("check", checks); },
            .remove =
                [this](UPnPMappingRecord record) {
                    // Runs as soon as remove is called, whereas the "remove" log entry is written
                    // only when the returned awaitable is awaited.
                    removed_->withLock([&](std::vector<UPnPMappingRecord>& records) { records.push_back(record); });
                    return answered("remove", deletions);
                },
            .status = [this] { return answered("status", statuses); },
            .withLease = [this](std::uint32_t another) { return functions(another); },
            .identity = identity_,
            .internalClient = parsedAddress("192.168.1.20"),
            .product = RouterProduct{"Example", "Gateway 1", "1.0"},
        };
    }

private:
    void logCall(const std::string& operation) {
        const std::string entry = operation + "@" + upnpSecondsText(clock_.now());
        log_->withLock([&](std::vector<std::string>& calls) { calls.push_back(entry); });
    }

    // `operation` is taken by value because an awaitable starts only when awaited, after the
    // caller's temporary string is gone. `answers` can be a reference since it names a member of
    // the gateway.
    template <class Answer>
    runtime::asio::awaitable<Answer> answered(std::string operation, ScriptedAnswers<Answer>& answers) {
        // Logged before the answer is taken, so the time is that of the call, not of the reply.
        logCall(operation);
        Answer answer = co_await answers.next();
        co_return answer;
    }

    runtime::asio::awaitable<UPnPRenewal> renewed(UPnPRenewalJournal journal) {
        logCall("renew");
        UPnPRenewal renewal = co_await renewals.next();
        // Only these two outcomes touch the journal; any other scripted renewal is returned as it
        // stands.
        if (renewal.kind == UPnPRenewal::Kind::renewed || renewal.kind == UPnPRenewal::Kind::deferred) {
            std::optional<UPnPJournalError> failed = co_await journalFailure(journal());
            if (failed) {
                // A failed save overrides the script: even a scripted `renewed` comes back as
                // `deferred`, with the journal's error as its reason.
                UPnPRenewal notJournaled;
                notJournaled.kind = UPnPRenewal::Kind::deferred;
                notJournaled.failure.kind = UPnPMappingFailure::Kind::notJournaled;
                notJournaled.failure.journal = *failed;
                co_return notJournaled;
            }
        }
        co_return renewal;
    }

    runtime::asio::awaitable<UPnPMappingResult> mapped(UPnPMappingRequest request, UPnPMappingJournal journal,
                                                       std::uint32_t lease) {
        logCall("map");
        Map script = co_await maps.next();
        std::optional<UPnPMappingRecord> last;
        // Candidates are journaled one after another, and the first failure ends the map. With
        // {40000, 40001} and a failure on the second, the record for 40000 has already been
        // accepted by the journal callback and `result` is never called.
        for (std::uint16_t port : script.candidates) {
            // Transport, internal port and marker come from the request, but the client address is
            // fixed to the one the table reports as internalClient.
            UPnPMappingRecord record{
                identity_,      port, request.transport, parsedAddress("192.168.1.20"), request.internalPort,
                request.marker, lease};
            std::optional<UPnPJournalError> failed = co_await journalFailure(journal(record));
            if (failed) {
                UPnPMappingResult result;
                result.kind = UPnPMappingResult::Kind::failed;
                result.failure.kind = UPnPMappingFailure::Kind::notJournaled;
                result.failure.journal = *failed;
                co_return result;
            }
            last = record;
        }
        // The fallback for an empty candidate list ignores the request, the lease and this
        // gateway's identity.
        co_return script.result(last.value_or(upnpRecord()));
    }

    runtime::Clock clock_;
    IGDIdentity identity_;
    std::shared_ptr<runtime::LockedState<std::vector<std::string>>> log_ =
        std::make_shared<runtime::LockedState<std::vector<std::string>>>();
    std::shared_ptr<runtime::LockedState<std::vector<std::uint32_t>>> leases_ =
        std::make_shared<runtime::LockedState<std::vector<std::uint32_t>>>();
    std::shared_ptr<runtime::LockedState<std::vector<UPnPMappingRecord>>> removed_ =
        std::make_shared<runtime::LockedState<std::vector<UPnPMappingRecord>>>();
};

/// Which saves of the journal fail, counted from 1, and how many were tried.
struct UPnPJournalSaves {
    // For example, {1, 3} fails the first and third saves and lets the second through.
    runtime::LockedState<std::vector<int>> failing;
    std::atomic<int> tried{0};
};

/// A journal store in memory whose numbered saves fail.
class UPnPCountingStore final : public JournalStore {
public:
    // The counters are shared because the journal takes ownership of the store, while the test
    // still needs to choose failures and read the count.
    explicit UPnPCountingStore(std::shared_ptr<UPnPJournalSaves> saves) : saves_(std::move(saves)) {}
    std::vector<JournalRecord> load() override { return inner_.load(); }
    void save(const std::vector<JournalRecord>& records) override {
        // Failed attempts use up a number too: with {1} failing, a retry is save 2 and succeeds.
        const int number = ++saves_->tried;
        const bool fails = saves_->failing.withLock([&](const std::vector<int>& failing) {
            return std::find(failing.begin(), failing.end(), number) != failing.end();
        });
        // Thrown before the inner save, so the store keeps the records of the last successful one.
        if (fails) throw JournalFailure(JournalError::writeFailed("injected failure"));
        inner_.save(records);
    }

private:
    std::shared_ptr<UPnPJournalSaves> saves_;
    InMemoryJournalStore inner_;
};

/// A virtual clock, a thread for the tasks, a wall clock that stands still
/// and an in-memory journal.
class UPnPProviderTest : public ::testing::Test {
protected:
    static constexpr std::chrono::system_clock::time_point wallStart{std::chrono::seconds(1'700'000'000)};

    UPnPProviderEnvironment environment() {
        return UPnPProviderEnvironment{peer_.executor(), clock_.clock(), [] { return wallStart; }};
    }
    JournalDate journalStart() { return environment().journalNow(); }

    template <class T>
    T await(runtime::asio::awaitable<T> work) {
        // Blocks the test thread for the result. Work that sleeps on clock_ needs its wake-up from
        // elsewhere, since this call does not advance the clock.
        return awaitOn(peer_.executor(), std::move(work));
    }

    std::vector<JournalRecord> journalRecords() { return await(journal_->allRecords()); }

    /// How long the earliest sleeper sleeps, once `sleepers` sleep.
    runtime::Clock::duration sleepOnceAsleep(std::size_t sleepers = 1) {
        // The tasks run on another thread, so the test has to wait until one has really gone to
        // sleep before it reads the deadline. A timeout is recorded as a failure but does not stop
        // the function, which returns zero if there is still no deadline.
        EXPECT_TRUE(eventually([&] { return clock_.sleeperCount() >= sleepers; })) << "nothing fell asleep";
        const auto deadline = clock_.nextDeadline();
        return deadline ? *deadline - clock_.now() : runtime::Clock::duration::zero();
    }
    /// Wakes the earliest sleeper once it sleeps; how long it slept.
    runtime::Clock::duration wakeSleeper() {
        const auto slept = sleepOnceAsleep();
        // Advances exactly to the earliest deadline. With sleepers due at 30 s and 60 s and the
        // clock at 0, it moves to 30 s and leaves the second asleep.
        clock_.advance(slept);
        return slept;
    }

    // Members are initialised in this order: journal_ needs saves_ and peer_, and gateway_ needs
    // clock_, so those must stay above them.
    PeerThread peer_;
    runtime::VirtualClock clock_;
    std::shared_ptr<UPnPJournalSaves> saves_ = std::make_shared<UPnPJournalSaves>();
    std::shared_ptr<MappingJournal> journal_ =
        std::make_shared<MappingJournal>(std::make_unique<UPnPCountingStore>(saves_), peer_.executor());
    ScriptedGateway gateway_{clock_.clock()};
};

}  // namespace vantely::testing
