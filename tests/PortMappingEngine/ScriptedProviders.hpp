#pragma once

// Providers and held mappings whose router is played by the test: every
// attempt, removal and release answers from a script or, with none left,
// waits until the test answers it. They journal as real adapters do, and
// they fail the test when two router operations of one domain overlap.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "PortMappingEngine/HeldMapping.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingEngine/MappingJournal.hpp"
#include "PortMappingEngine/MappingProvider.hpp"

namespace vantely::testing {

/// The answers of one kind of call. A call takes the next scripted answer;
/// without one it takes the standing answer, if one is set; else it waits,
/// published on pending(), until the test answers it. A waiting call ignores
/// its caller's cancellation, as a provider still tells the router's state
/// when its caller has gone.
template <class Answer>
class ScriptedAnswers {
public:
    void script(std::vector<Answer> answers) {
        std::lock_guard lock(mutex_);
        for (auto& answer : answers) scripted_.push_back(std::move(answer));
    }

    /// Answers every waiting call and every later unscripted one with `answer`;
    /// nothing makes later unscripted calls wait for the test again.
    void answerRestWith(std::optional<Answer> answer) {
        std::vector<runtime::Completion<Answer>> waiting;
        {
            std::lock_guard lock(mutex_);
            standing_ = answer;
            if (answer) waiting.swap(waiting_);
        }
        for (const auto& call : waiting) call.resume(*answer);
    }

    /// Calls waiting for the test, in the order they came.
    const runtime::AsyncStream<runtime::Completion<Answer>>& pending() const { return pending_; }

    runtime::asio::awaitable<Answer> next() {
        runtime::Completion<Answer> call;
        {
            std::lock_guard lock(mutex_);
            if (!scripted_.empty()) {
                Answer answer = std::move(scripted_.front());
                scripted_.pop_front();
                co_return answer;
            }
            if (standing_) co_return *standing_;
            waiting_.push_back(call);
        }
        pending_.yield(call);
        co_await runtime::asio::this_coro::throw_if_cancelled(false);
        for (;;) {
            try {
                auto answering = call.wait();
                co_return co_await std::move(answering);
            } catch (const runtime::TaskCancelled&) {
                // The caller's cancellation interrupts one wait only.
            }
        }
    }

private:
    std::mutex mutex_;
    std::deque<Answer> scripted_;
    std::optional<Answer> standing_;
    std::vector<runtime::Completion<Answer>> waiting_;
    runtime::AsyncStream<runtime::Completion<Answer>> pending_;
};

/// The router's side of a test: fails the test when a second operation
/// enters a domain in which one is running.
class DomainOccupancy {
public:
    class Stay {
    public:
        Stay(std::shared_ptr<DomainOccupancy> occupancy, OwnershipDomain domain)
            : occupancy_(std::move(occupancy)), domain_(std::move(domain)) {
            std::lock_guard lock(occupancy_->mutex_);
            if (!occupancy_->occupied_.insert(domain_).second)
                ADD_FAILURE() << "two router operations overlapped in the domain of port " << domain_.internalPort;
        }
        ~Stay() {
            std::lock_guard lock(occupancy_->mutex_);
            occupancy_->occupied_.erase(domain_);
        }
        Stay(const Stay&) = delete;
        Stay& operator=(const Stay&) = delete;

    private:
        std::shared_ptr<DomainOccupancy> occupancy_;
        OwnershipDomain domain_;
    };

private:
    std::mutex mutex_;
    std::unordered_set<OwnershipDomain> occupied_;
};

/// Brings a journal record up to date after a removal, as an adapter does.
inline runtime::asio::awaitable<void> journalRemoval(std::shared_ptr<MappingJournal> journal, UUID operation,
                                                     RemovalOutcome outcome) {
    if (outcome.isRemoved()) {
        try {
            auto finishing = journal->finish(operation);
            co_await std::move(finishing);
        } catch (const JournalFailure&) {
            // Already finished.
        }
        co_return;
    }
    const auto* bound = std::get_if<RemovalOutcome::ExpiresBy>(&outcome.value);
    auto marking = journal->beginCleanup(operation, bound ? std::optional(bound->bound) : std::nullopt);
    co_await std::move(marking);
}

class ScriptedHeldMapping final : public HeldMapping {
public:
    ScriptedHeldMapping(MappingLease lease, UUID operation, std::shared_ptr<DomainOccupancy> occupancy)
        : lease_(std::move(lease)), operation_(operation), occupancy_(std::move(occupancy)) {
        releases.answerRestWith(RemovalOutcome::removed());
    }

    /// Removed at once unless the test says otherwise.
    ScriptedAnswers<RemovalOutcome> releases;

    /// Reports `update` to the watcher; a changed lease becomes the lease.
    void send(HeldMappingUpdate update) {
        if (const auto* changed = std::get_if<HeldMappingUpdate::Changed>(&update.value)) {
            std::lock_guard lock(mutex_);
            lease_ = changed->lease;
        }
        updates_.yield(std::move(update));
    }
    int releaseCount() const {
        std::lock_guard lock(mutex_);
        return releaseCount_;
    }

    MappingLease lease() const override {
        std::lock_guard lock(mutex_);
        return lease_;
    }
    UUID operation() const override { return operation_; }
    runtime::AsyncStream<HeldMappingUpdate> updates() const override { return updates_; }
    runtime::asio::awaitable<RemovalOutcome> release(std::shared_ptr<MappingJournal> journal) override {
        const auto domain = lease().domain;
        DomainOccupancy::Stay stay(occupancy_, domain);
        {
            std::lock_guard lock(mutex_);
            ++releaseCount_;
        }
        auto answering = releases.next();
        const RemovalOutcome outcome = co_await std::move(answering);
        auto journaling = journalRemoval(journal, operation_, outcome);
        co_await std::move(journaling);
        co_return outcome;
    }

private:
    mutable std::mutex mutex_;
    MappingLease lease_;
    const UUID operation_;
    std::shared_ptr<DomainOccupancy> occupancy_;
    runtime::AsyncStream<HeldMappingUpdate> updates_;
    int releaseCount_ = 0;
};

/// A provider of one kind: owns what its family makes, journals every
/// attempt as intended first, and answers as the test scripts it.
class ScriptedProvider final : public MappingProvider {
public:
    /// The router installs the mapping on this external port.
    struct Install {
        explicit Install(std::uint16_t externalPort, std::optional<UpstreamTranslation> upstream = std::nullopt)
            : externalPort(externalPort), upstream(upstream) {}
        std::uint16_t externalPort;
        std::optional<UpstreamTranslation> upstream;
    };
    /// The router's state stays unknown: the intended record is left as it is.
    struct LeaveUncertain {};
    using AttemptAnswer = std::variant<Install, MappingUnavailability, LeaveUncertain>;

    struct Attempt {
        MappingIntent intent;
        std::uint32_t requestedLifetime = 0;
        ProviderContext context;
    };

    ScriptedProvider(ProviderKind kind, std::shared_ptr<DomainOccupancy> occupancy,
                     std::function<JournalDate()> wallClock, std::optional<RouterProduct> product = std::nullopt)
        : kind_(std::move(kind)),
          occupancy_(std::move(occupancy)),
          wallClock_(std::move(wallClock)),
          product_(std::move(product)) {}

    ScriptedAnswers<AttemptAnswer> attempts;
    ScriptedAnswers<RemovalOutcome> removals;

    /// The ownership this provider journals its side effects under.
    ProviderOwnership ownership() const {
        switch (kind_.family()) {
        case ProviderKind::Family::pcp: return {ProviderOwnership::NATPMP{}};
        case ProviderKind::Family::upnp:
            return {ProviderOwnership::UPnPPortMapping{{"uuid:gateway", "/control", "urn:wan"}, 0, "marker"}};
        case ProviderKind::Family::upnpPinhole: return {ProviderOwnership::UPnPPinhole{}};
        case ProviderKind::Family::system: break;
        }
        return {ProviderOwnership::SystemDNSSD{}};
    }

    std::vector<Attempt> attemptsMade() const {
        std::lock_guard lock(mutex_);
        return attemptsMade_;
    }
    /// The operations of the records it was asked to remove, in order.
    std::vector<UUID> removalsAsked() const {
        std::lock_guard lock(mutex_);
        return removalsAsked_;
    }
    /// What it installed, in order.
    std::vector<std::shared_ptr<ScriptedHeldMapping>> installed() const {
        std::lock_guard lock(mutex_);
        return installed_;
    }

    ProviderKind kind() const override { return kind_; }
    bool owns(const ProviderOwnership& ownership) const override {
        return ownership.value.index() == this->ownership().value.index() ||
               (kind_.family() == ProviderKind::Family::pcp &&
                std::holds_alternative<ProviderOwnership::PCP>(ownership.value));
    }
    std::optional<RouterProduct> routerProduct() const override { return product_; }

    runtime::asio::awaitable<AttemptOutcome> attempt(MappingIntent intent, std::uint32_t requestedLifetime,
                                                     ProviderContext context,
                                                     std::shared_ptr<MappingJournal> journal) override {
        const auto domain = context.domainOf(MappingKey::of(intent));
        DomainOccupancy::Stay stay(occupancy_, domain);
        {
            std::lock_guard lock(mutex_);
            attemptsMade_.push_back(Attempt{intent, requestedLifetime, context});
        }
        auto record = JournalRecord::intended(UUID::random(), MappingID(attemptsMade().size()), context.fingerprint,
                                              domain, ownership(), intent.preferredExternalPort.value_or(0),
                                              requestedLifetime, context.generation, wallClock_());
        auto beginning = journal->begin(record);
        co_await std::move(beginning);
        auto answering = attempts.next();
        const AttemptAnswer answer = co_await std::move(answering);
        if (const auto* refusal = std::get_if<MappingUnavailability>(&answer)) {
            auto finishing = journal->finish(record.operation);
            co_await std::move(finishing);
            co_return AttemptOutcome::refused(*refusal);
        }
        if (std::holds_alternative<LeaveUncertain>(answer)) co_return AttemptOutcome::uncertain(domain);
        const auto& install = std::get<Install>(answer);
        record.state = JournalRecord::State::installed;
        record.granted = JournalRecord::Granted{install.externalPort, requestedLifetime};
        record.updatedAt = wallClock_();
        auto updating = journal->update(record);
        co_await std::move(updating);
        const MappingLease lease{kind_,
                                 context.generation,
                                 domain,
                                 InternetAddress(203, 0, 113, 7),
                                 install.externalPort,
                                 requestedLifetime,
                                 observedAt,
                                 install.upstream};
        auto held = std::make_shared<ScriptedHeldMapping>(lease, record.operation, occupancy_);
        {
            std::lock_guard lock(mutex_);
            installed_.push_back(held);
        }
        co_return AttemptOutcome::installed(held);
    }

    runtime::asio::awaitable<RemovalOutcome> remove(JournalRecord record, ProviderContext,
                                                    std::shared_ptr<MappingJournal> journal) override {
        DomainOccupancy::Stay stay(occupancy_, record.domain);
        {
            std::lock_guard lock(mutex_);
            removalsAsked_.push_back(record.operation);
        }
        auto answering = removals.next();
        const RemovalOutcome outcome = co_await std::move(answering);
        auto journaling = journalRemoval(journal, record.operation, outcome);
        co_await std::move(journaling);
        co_return outcome;
    }

    /// Every lease it reports was observed at this instant, so leases compare equal.
    static inline const std::chrono::system_clock::time_point observedAt{std::chrono::seconds(1'700'000'000)};

private:
    const ProviderKind kind_;
    const std::shared_ptr<DomainOccupancy> occupancy_;
    const std::function<JournalDate()> wallClock_;
    const std::optional<RouterProduct> product_;
    mutable std::mutex mutex_;
    std::vector<Attempt> attemptsMade_;
    std::vector<UUID> removalsAsked_;
    std::vector<std::shared_ptr<ScriptedHeldMapping>> installed_;
};

}  // namespace vantely::testing
