/*
 * One loop drives the mapping: sleep, then renew if the renewal is due or being retried, else read
 * the entry back. A renewed or still owned entry leads on to the router's status, which can
 * suspend the mapping, lift a suspension or announce a new address. A deferred renewal sets the
 * wait for the next round, and a lost entry ends the loop. The mapping is shared with its holder
 * through a lock; the suspension, retry and failure state belong to the keeper alone.
 */
#include "PortMappingProviders/UPnPMappingKeeper.hpp"

#include <algorithm>

#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingEngine/MappingJournal.hpp"
#include "PortMappingProviders/UPnPLease.hpp"
#include "PortMappingProviders/UPnPProviderTimings.hpp"

namespace vantely {

namespace {

runtime::asio::awaitable<void> upnpRefreshBeforeRenewal(std::shared_ptr<MappingJournal> journal, UUID operation,
                                                        JournalDate at) {
    try {
        // Only the date is refreshed here, without a grant; refreshGrant writes the grant once the
        // renewal has succeeded.
        co_await journal->refresh(operation, std::nullopt, at);
    } catch (const JournalFailure& failure) {
        throw UPnPJournalFailure(UPnPJournalError{failure.error().description()});
    }
}

}  // namespace

UPnPMappingKeeper::UPnPMappingKeeper(Parameters parameters)
    : parameters_(std::move(parameters)),
      lastReport_(parameters_.current->withLock([](const UPnPMapping& mapping) { return mapping.externalAddress; })) {}

runtime::asio::awaitable<void> UPnPMappingKeeper::run() {
    try {
        co_await keep();
    } catch (...) {
        // Cancellation (the release, or the held mapping dropped) ends the keeper quietly.
    }
    // Reached after a loss, a cancellation or an unexpected exception alike, so a reader of the
    // stream is not left waiting.
    parameters_.updates.finish();
}

runtime::asio::awaitable<void> UPnPMappingKeeper::keep() {
    const runtime::Clock& clock = parameters_.environment.clock;
    for (;;) {
        UPnPMapping mapping = parameters_.current->withLock([](const UPnPMapping& value) { return value; });
        const runtime::Clock::duration wait = retrying_ ? retryWait_ : nextWait(mapping);
        co_await clock.sleep(wait);
        const auto due = mapping.renewalDue();
        Step step = Step::goOn;
        if (retrying_ || (due && *due <= clock.now())) {
            step = co_await renew(mapping);
        } else {
            step = co_await readBack(mapping);
        }
        if (step == Step::end) co_return;
    }
}

runtime::Clock::duration UPnPMappingKeeper::nextWait(const UPnPMapping& mapping) const {
    const auto due = mapping.renewalDue();
    if (!due) return parameters_.verification;
    const runtime::Clock::duration untilDue = *due - parameters_.environment.clock.now();
    // With a 60 s interval: due in 40 min waits 60 s and reads back, due in 20 s waits 20 s and
    // renews, overdue waits 1 s. The inner max keeps the upper bound from falling below the lower,
    // which std::clamp requires.
    return std::clamp<runtime::Clock::duration>(
        untilDue, UPnPProviderTimings::shortestKeeperWait,
        std::max<runtime::Clock::duration>(parameters_.verification, UPnPProviderTimings::shortestKeeperWait));
}

runtime::asio::awaitable<UPnPMappingKeeper::Step> UPnPMappingKeeper::renew(const UPnPMapping& mapping) {
    UPnPRenewal renewal = co_await parameters_.mapper.renew(mapping, renewalJournal());
    switch (renewal.kind) {
    case UPnPRenewal::Kind::renewed: {
        const UPnPMapping renewed = *renewal.mapping;
        // Stored before the journal and status calls, so a release that cancels the keeper during
        // them still deletes by the renewed record.
        parameters_.current->withLock([&](UPnPMapping& value) { value = renewed; });
        co_await refreshGrant(renewed);
        co_await reportRouterState(Flavour::renewal, renewed);
        co_return Step::goOn;
    }
    case UPnPRenewal::Kind::lost: send(HeldMappingUpdate::Lost{false}); co_return Step::end;
    case UPnPRenewal::Kind::uncertain: send(HeldMappingUpdate::Lost{true}); co_return Step::end;
    case UPnPRenewal::Kind::deferred: co_return deferred(mapping);
    }
    co_return Step::goOn;
}

UPnPMappingKeeper::Step UPnPMappingKeeper::deferred(const UPnPMapping& mapping) {
    if (const auto expiry = mapping.expiresBy()) {
        const auto now = parameters_.environment.clock.now();
        if (*expiry <= now) {
            if (!suspended_) suspend();
            const runtime::Clock::duration lapse = now - *expiry;
            // A lease of 3600 s is given up when a deferral finds it expired for an hour, one of
            // 60 s when expired for 120 s.
            const runtime::Clock::duration longest = std::max<runtime::Clock::duration>(
                std::chrono::seconds(mapping.grantedLease), UPnPProviderTimings::shortestLapse);
            if (lapse >= longest) {
                send(HeldMappingUpdate::Lost{true});
                return Step::end;
            }
        }
    }
    // With a 60 s interval the waits run 5, 10, 20, 40, 60, 60 s. The flag still tells a first
    // deferral from a repeated one here, so it is set only afterwards.
    retryWait_ = retrying_ ? retryWait_ * 2 : runtime::Clock::duration(UPnPProviderTimings::firstRenewalRetry);
    retryWait_ = std::min<runtime::Clock::duration>(retryWait_, parameters_.verification);
    retrying_ = true;
    return Step::goOn;
}

runtime::asio::awaitable<UPnPMappingKeeper::Step> UPnPMappingKeeper::readBack(const UPnPMapping& mapping) {
    UPnPEntryCheck check = co_await parameters_.mapper.check(mapping.record);
    switch (check.kind) {
    case UPnPEntryCheck::Kind::owned: co_await reportRouterState(Flavour::check, mapping); co_return Step::goOn;
    case UPnPEntryCheck::Kind::unprovable: send(HeldMappingUpdate::Lost{true}); co_return Step::end;
    case UPnPEntryCheck::Kind::foreign:
    case UPnPEntryCheck::Kind::absent: send(HeldMappingUpdate::Lost{false}); co_return Step::end;
    case UPnPEntryCheck::Kind::unknown:
        // With the limit of 3, two unreadable answers are only counted and the third suspends. The
        // mapping is not given up, as the entry may still be there.
        ++failedChecks_;
        if (failedChecks_ >= UPnPProviderTimings::failedChecksBeforeSuspension && !suspended_) suspend();
        co_return Step::goOn;
    }
    co_return Step::goOn;
}

runtime::asio::awaitable<void> UPnPMappingKeeper::reportRouterState(Flavour flavour, const UPnPMapping& mapping) {
    std::optional<UPnPRouterStatus> status = co_await parameters_.mapper.status();
    // Reached only once the entry was renewed or found owned, so both kinds of failure start over
    // even if the status could not be read.
    failedChecks_ = 0;
    retrying_ = false;
    if (!status) {
        // Only a renewal proves the mapping again without the status.
        if (flavour == Flavour::renewal && suspended_) {
            sendChanged(mapping, lastReport_);
            suspended_ = false;
        }
        co_return;
    }
    if (!status->connection.isConnected()) {
        // The entry stands but the router is offline; lastReport_ is kept for comparison once it
        // is connected again.
        if (!suspended_) suspend();
        co_return;
    }
    // A status without an address is no news: the last known one stands. A change is still sent
    // after a suspension, even with the same address, because that is what lifts it.
    std::optional<ExternalAddressReport> report = status->externalAddress ? status->externalAddress : lastReport_;
    if (suspended_ || report != lastReport_) sendChanged(mapping, report);
    suspended_ = false;
    lastReport_ = std::move(report);
}

runtime::asio::awaitable<void> UPnPMappingKeeper::refreshGrant(const UPnPMapping& mapping) {
    try {
        co_await parameters_.journal->refresh(parameters_.operation,
                                              JournalRecord::Granted{mapping.record.externalPort, mapping.grantedLease},
                                              parameters_.environment.journalNow());
    } catch (const JournalFailure&) {
        // The renewed mapping stands; the next renewal writes its grant again.
    }
}

UPnPRenewalJournal UPnPMappingKeeper::renewalJournal() const {
    // Captures copies rather than this keeper, and reads the date when the function is called, not
    // when it is made.
    return [journal = parameters_.journal, operation = parameters_.operation, environment = parameters_.environment]() {
        return upnpRefreshBeforeRenewal(journal, operation, environment.journalNow());
    };
}

void UPnPMappingKeeper::send(HeldMappingUpdate::Value update) { parameters_.updates.yield({std::move(update)}); }

void UPnPMappingKeeper::sendChanged(const UPnPMapping& mapping, const std::optional<ExternalAddressReport>& report) {
    send(HeldMappingUpdate::Changed{
        upnpLease(mapping, report, parameters_.generation, parameters_.domain, parameters_.environment.wallNow())});
}

void UPnPMappingKeeper::suspend() {
    send(HeldMappingUpdate::Suspended{});
    suspended_ = true;
}

}  // namespace vantely
