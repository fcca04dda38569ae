/*
 * Gives adapter tests one fixture that drives a real SystemNATAdapter and MappingJournal while the
 * test decides time, storage failures and service answers. startAttempt spawns an attempt and
 * returns once the scripted service was asked or the attempt ended; deliver then supplies an
 * answer and outcomeOf waits for the result. Two clocks are in play: clock_ moves sleeps and
 * timeouts, wall_ supplies journal and lease dates, and moving one leaves the other alone.
 * attemptAnswered and install shorten that path, and the static helpers reduce an outcome to
 * something a test can compare.
 */
#pragma once

// The system NAT adapter on a virtual clock, a fixed wall clock and an
// in-memory journal, with the system service played by the test.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "PortMappingEngine/InMemoryJournalStore.hpp"
#include "PortMappingEngine/MappingJournal.hpp"
#include "PortMappingProviders/SystemNATAdapter.hpp"
#include "tests/PortMappingEngine/CoordinatorTesting.hpp"
#include "tests/SystemNATProvider/ScriptedNATService.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {

class SystemNATAdapterTest : public ::testing::Test {
protected:
    static constexpr std::int64_t startOfTest = 1'700'000'000;
    /// Public: in no special range.
    static inline const InternetAddress routerExternalAddress{192, 0, 1, 2};

    // The raw pointer is taken before the move, because the journal then owns the store; store_ is
    // usable only as long as the journal keeps it. The default initializers of wall_ and service_
    // have run before this body, so both are ready for the adapter.
    SystemNATAdapterTest() {
        auto store = std::make_unique<InMemoryJournalStore>();
        store_ = store.get();
        journal_ = std::make_shared<MappingJournal>(std::move(store));
        adapter_ = std::make_shared<SystemNATAdapter>(service_, environment());
    }

    // The lambda copies the shared pointer instead of capturing this, so a late reader of the wall
    // clock still finds the counter alive, and a value set by setWall is seen on the next read.
    SystemNATEnvironment environment() const {
        return SystemNATEnvironment{
            peer_.executor(), clock_.clock(),
            [wall = wall_] { return std::chrono::system_clock::time_point(std::chrono::seconds(wall->load())); }};
    }
    static JournalDate journalDate(std::int64_t unixSeconds) {
        return JournalDate::fromUnixSeconds(static_cast<double>(unixSeconds));
    }
    JournalDate journalNow() const { return journalDate(wall_->load()); }
    void setWall(std::int64_t unixSeconds) { wall_->store(unixSeconds); }

    template <class T>
    T await(runtime::asio::awaitable<T> work) {
        return awaitOn(peer_.executor(), std::move(work));
    }

    /// An attempt running as a task, once the service was asked (or the
    /// attempt ended without asking).
    runtime::Task<AttemptOutcome> startAttempt(MappingIntent intent = tcpIntent(), std::uint32_t lifetime = 3600,
                                               ProviderContext context = homeContext()) {
        // Loops run several attempts on one service, so the count is compared with its value
        // before the spawn, not with zero.
        const auto startsBefore = service_->startCount();
        auto task = runtime::spawn(peer_.executor(), adapter_->attempt(intent, lifetime, context, journal_));
        // A refusal before the service is asked never raises the count; without isFinished the
        // wait would run out.
        EXPECT_TRUE(eventually([&] { return service_->startCount() > startsBefore || task.isFinished(); }));
        return task;
    }
    AttemptOutcome outcomeOf(const runtime::Task<AttemptOutcome>& task) { return await(task.value()); }

    /// An attempt whose first answer is `reply`.
    AttemptOutcome attemptAnswered(NATPortMappingReply reply, MappingIntent intent = tcpIntent(),
                                   std::uint32_t lifetime = 3600) {
        auto task = startAttempt(intent, lifetime);
        service_->deliver(reply);
        return outcomeOf(task);
    }
    /// The held mapping of an attempt granted `lifetime` seconds on `externalPort`.
    std::shared_ptr<HeldMapping> install(std::uint32_t lifetime = 3600, std::uint16_t externalPort = 51000) {
        auto outcome = attemptAnswered(natReply(routerExternalAddress, externalPort, lifetime));
        const auto* installed = std::get_if<AttemptOutcome::Installed>(&outcome.value);
        // Throws because a fatal gtest assertion can only be used in a function returning void.
        if (!installed) throw std::runtime_error("the attempt installed nothing");
        return installed->held;
    }

    std::vector<JournalRecord> records() { return await(journal_->allRecords()); }
    JournalRecord onlyRecord() {
        auto all = records();
        if (all.size() != 1) throw std::runtime_error("not one record but " + std::to_string(all.size()));
        return all.front();
    }

    /// How long the earliest sleeper sleeps, once `sleepers` sleep.
    runtime::Clock::duration sleepOnceAsleep(std::size_t sleepers = 1) {
        // The work falls asleep on the peer executor, so its deadline can be read only once it is
        // counted. Tests call this before advancing the clock; otherwise the sleep could begin at
        // the already moved time.
        EXPECT_TRUE(eventually([&] { return clock_.sleeperCount() >= sleepers; })) << "nothing fell asleep";
        const auto deadline = clock_.nextDeadline();
        return deadline ? *deadline - clock_.now() : runtime::Clock::duration::zero();
    }

    static std::string failureText(const AttemptOutcome& outcome) {
        const auto* refused = std::get_if<AttemptOutcome::Refused>(&outcome.value);
        if (!refused) return "not refused";
        const auto* failed = std::get_if<MappingUnavailability::Failed>(&refused->reason.value);
        return failed ? failed->description : "refused without text";
    }
    static bool isRefusedUnsupported(const AttemptOutcome& outcome) {
        const auto* refused = std::get_if<AttemptOutcome::Refused>(&outcome.value);
        return refused && std::holds_alternative<MappingUnavailability::Unsupported>(refused->reason.value);
    }
    static std::optional<OwnershipDomain> uncertainDomain(const AttemptOutcome& outcome) {
        const auto* uncertain = std::get_if<AttemptOutcome::Uncertain>(&outcome.value);
        return uncertain ? std::optional(uncertain->domain) : std::nullopt;
    }

    // Mutable so that the const environment() can take its executor. Declared first and so
    // destroyed last, after the adapter and the journal used by the work that runs on it.
    mutable PeerThread peer_;
    runtime::VirtualClock clock_;
    std::shared_ptr<std::atomic<std::int64_t>> wall_ = std::make_shared<std::atomic<std::int64_t>>(startOfTest);
    InMemoryJournalStore* store_ = nullptr;
    std::shared_ptr<MappingJournal> journal_;
    std::shared_ptr<ScriptedNATService> service_ = std::make_shared<ScriptedNATService>();
    std::shared_ptr<SystemNATAdapter> adapter_;
};

}  // namespace vantely::testing
